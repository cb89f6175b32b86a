// The tick's chart values, idle disconnect and scheduled power-off.
#include "console/tick_rules.h"

#include <gtest/gtest.h>

TEST(TickRules, ConnectionsValue) {
    struct Case {
        int sessions, maximum;
        std::optional<uint32_t> value;
    } cases[] = {
        {0, 100, 0u},        {-1, 100, 0u},      {250, 100, 250u},  // limited to 100 by the series
        {1, 1000, 1u},       {5, 1000, 1u},      {50, 100, 50u},
        {3, 0, std::nullopt}, {3, -5, std::nullopt}, {0, 0, 0u},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ConnectionsValue(c.sessions, c.maximum), c.value) << c.sessions << "/" << c.maximum;
}

TEST(TickRules, BandwidthValue) {
    EXPECT_EQ(BandwidthValue(0, 262144), 0u);
    EXPECT_EQ(BandwidthValue(1, 262144), 1u);
    EXPECT_EQ(BandwidthValue(262144, 262144), 101u);
    EXPECT_EQ(BandwidthValue(4000000000u, 1024), 390625001u);  // no 32-bit overflow on the way
    EXPECT_EQ(BandwidthValue(5000, 0), std::nullopt);            // the series keeps its value
}

TEST(TickRules, IdleDisconnectHangsUpTenMinutesAfterTheLastSession) {
    IdleDisconnect idle;
    const uint32_t start = 0xfffff000u;  // the tick wraps during the test
    EXPECT_EQ(idle.Tick(start, 2, true, true, 10, false), IdleAction::kNone);
    const uint32_t lastBusy = start + 5000;
    EXPECT_EQ(idle.Tick(lastBusy, 1, true, true, 10, false), IdleAction::kNone);
    EXPECT_EQ(idle.Tick(lastBusy + 600000, 0, true, true, 10, false), IdleAction::kNone);
    EXPECT_EQ(idle.Tick(lastBusy + 601000, 0, true, true, 10, false), IdleAction::kHangUp);
    // The time starts again after the hang-up.
    EXPECT_EQ(idle.Tick(lastBusy + 602000, 0, true, true, 10, false), IdleAction::kNone);
}

TEST(TickRules, IdleDisconnectOnlyWhileALineIsUpAndSwitchedOn) {
    IdleDisconnect idle;
    EXPECT_EQ(idle.Tick(0, 0, true, false, 1, true), IdleAction::kNone);
    // The line was down until now: the idle time counts from here.
    EXPECT_EQ(idle.Tick(120000, 0, true, false, 1, true), IdleAction::kNone);
    EXPECT_EQ(idle.Tick(150000, 0, true, true, 1, true), IdleAction::kNone);
    EXPECT_EQ(idle.Tick(181000, 0, true, true, 1, true), IdleAction::kHangUpAndPowerOff);

    IdleDisconnect off;
    EXPECT_EQ(off.Tick(0, 0, false, true, 1, true), IdleAction::kNone);
    EXPECT_EQ(off.Tick(10000000, 0, false, true, 1, true), IdleAction::kNone);
}

TEST(TickRules, PowerOffDueDuringTheWholeMinute) {
    EXPECT_TRUE(PowerOffDue(true, "23:05", 23, 5));
    EXPECT_FALSE(PowerOffDue(true, "23:05", 23, 6));
    EXPECT_FALSE(PowerOffDue(false, "23:05", 23, 5));
    EXPECT_FALSE(PowerOffDue(true, "23:5", 23, 5));  // without the leading zero it never matches
    EXPECT_FALSE(PowerOffDue(true, "", 0, 0));
}

TEST(TickRules, Texts) {
    EXPECT_EQ(ClockText(7, 5, 9), " 07:05:09");
    EXPECT_EQ(CountsText(0, 0), "0/0");
    EXPECT_EQ(CountsText(12, 3), "12/3");
    EXPECT_EQ(NextTrayIcon(0), 1);
    EXPECT_EQ(NextTrayIcon(2), 0);
}
