// The weekly schedule test: textual, inclusive comparisons of "hh:mm" times.
#include "accounts/schedule.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

constexpr int kWww = 2, kSocks = 64, kMail = 4;

std::tm At(int wday, int hour, int minute) {
    std::tm t{};
    t.tm_wday = wday;
    t.tm_hour = hour;
    t.tm_min = minute;
    return t;
}

TimeSchedule Everyday(const char* ranges, uint32_t mask = 0xFFFFFFFFu) {
    TimeSchedule s;
    for (int d = 0; d < 7; ++d) {
        std::strncpy(s.Ranges[d], ranges, sizeof s.Ranges[d] - 1);
        s.Mask[d] = mask;
    }
    return s;
}

struct Case {
    const char* ranges;
    int hour, minute;
    bool allowed;
};

TEST(ScheduleAllows, RangesTable) {
    const Case cases[] = {
        {"00:00-24:00", 0, 0, true},
        {"00:00-24:00", 23, 59, true},
        {"08:00-12:00", 7, 59, false},
        {"08:00-12:00", 8, 0, true},   // start inclusive
        {"08:00-12:00", 12, 0, true},  // the whole end minute is inside
        {"08:00-12:00", 12, 1, false},
        {"08:00-12:00+13:00-17:30", 12, 30, false},
        {"08:00-12:00+13:00-17:30", 13, 0, true},
        {"08:00-12:00+13:00-17:30", 17, 30, true},
        {"08:00-12:00+13:00-17:30", 17, 31, false},
        {"  08:00-  12:00  + 13:00-17:30 ", 12, 0, true},  // blanks around periods and ends
        {"08:00 - 12:00", 8, 0, true},                     // blanks around both times
        {"08:00\t-12:00", 8, 0, true},
        {"08:00 - 12:00", 12, 0, true},
        {"08:00 - 12:00", 7, 59, false},
        {"00:00-00:00", 0, 0, true},                       // "nothing permitted" still allows minute 00:00
        {"00:00-00:00", 0, 1, false},
        {"00:00-00:00", 12, 0, false},
        {"8:00-12:00", 9, 30, false},  // "09:30" < "8:00" as text
        {"08:00", 8, 0, false},        // no "-": empty end, never matches
        {"08:00-", 8, 0, false},
        {"", 8, 0, false},
        {"+", 8, 0, false},
        {"0-9", 12, 0, true},  // compared as text: "0" <= "12:00" <= "9"
    };
    for (const Case& c : cases) {
        TimeSchedule s = Everyday(c.ranges);
        EXPECT_EQ(ScheduleAllows(s, kWww, At(3, c.hour, c.minute)), c.allowed)
            << '"' << c.ranges << "\" at " << c.hour << ':' << c.minute;
    }
}

TEST(ScheduleAllows, MaskLimitsTheServicesADayRestricts) {
    TimeSchedule s = Everyday("00:00-24:00");
    std::strcpy(s.Ranges[1], "09:00-17:00");  // Monday
    s.Mask[1] = kWww;
    EXPECT_FALSE(ScheduleAllows(s, kWww, At(1, 18, 0)));
    EXPECT_TRUE(ScheduleAllows(s, kSocks, At(1, 18, 0)));  // not restricted on Monday
    EXPECT_TRUE(ScheduleAllows(s, kWww, At(1, 10, 0)));
    // A mask of 0 restricts nothing even with an empty day.
    std::strcpy(s.Ranges[2], "00:00-00:00");
    s.Mask[2] = 0;
    EXPECT_TRUE(ScheduleAllows(s, kMail, At(2, 12, 0)));
}

TEST(ScheduleAllows, EachWeekdayUsesItsOwnText) {
    TimeSchedule s = Everyday("00:00-00:00");
    std::strcpy(s.Ranges[0], "10:00-11:00");  // Sunday is key "0"
    std::strcpy(s.Ranges[6], "20:00-21:00");  // Saturday is key "6"
    EXPECT_TRUE(ScheduleAllows(s, kWww, At(0, 10, 30)));
    EXPECT_FALSE(ScheduleAllows(s, kWww, At(6, 10, 30)));
    EXPECT_TRUE(ScheduleAllows(s, kWww, At(6, 20, 30)));
    EXPECT_FALSE(ScheduleAllows(s, kWww, At(1, 10, 30)));
}

TEST(ScheduleAllows, UnterminatedDayTextStaysInItsField) {
    TimeSchedule s = Everyday("00:00-24:00");
    std::memset(s.Ranges[3], '+', sizeof s.Ranges[3]);  // no NUL at all
    EXPECT_FALSE(ScheduleAllows(s, kWww, At(3, 12, 0)));
}

}  // namespace
