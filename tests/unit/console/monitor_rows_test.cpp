// The on-line monitor's list rules apart from its widgets.
#include "console/monitor_rows.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

TEST(MonitorRows, LogLinesSplitIntoTheirCells) {
    struct Case {
        const char* line;
        bool shown;
        const char* time;
        const char* user;
        const char* address;
        const char* action;
    };
    const Case cases[] = {
        {"[2026-12-21 10:04:05] 192.168.1.5 alice HTTP GET http://a.test/x y", true, "10:04:05", "alice",
         "192.168.1.5", "HTTP GET http://a.test/x y"},
        // With RequestURL off the action is the protocol word and its blank.
        {"[2026-12-21 23:59:59] 10.0.0.1 Unknown FTP ", true, "23:59:59", "Unknown", "10.0.0.1", "FTP "},
        {"[2026-12-21 10:04:05] Unknown alice HTTP GET x", false},
        {"[2026-12-21 10:04:05] 999.1.1.1 alice HTTP", false},
        {"[0000-00-00 00:00:00] ", false},
        {"[2026-12-21 10:04:05] ", false},
        {"no stamp at all", false},
        // The time ends at the first "]" after the blank, not at one before it.
        {"[x]y 10:04:05] 10.0.0.7 alice POP3 RETR", true, "10:04:05", "alice", "10.0.0.7", "POP3 RETR"},
        {"", false},
    };
    for (const Case& c : cases) {
        auto row = ParseLogLine(c.line);
        ASSERT_EQ(row.has_value(), c.shown) << c.line;
        if (!row) continue;
        EXPECT_EQ(row->time, c.time);
        EXPECT_EQ(row->user, c.user);
        EXPECT_EQ(row->address, c.address);
        EXPECT_EQ(row->action, c.action);
    }
}

TEST(MonitorRows, TheScrollingLogIsCutAtFortyToItsLastFive) {
    EXPECT_EQ(LogRowsToDrop(39, false), 0);
    EXPECT_EQ(LogRowsToDrop(40, false), 35);
    EXPECT_EQ(LogRowsToDrop(41, false), 36);
    EXPECT_EQ(LogRowsToDrop(400, true), 0);
    EXPECT_EQ(LogRowsToDrop(0, false), 0);
    // Stopped, the list grows to its ceiling and then loses its oldest rows in one cut.
    EXPECT_EQ(LogRowsToDrop(kStoppedLogRowsLimit - 1, true), 0);
    EXPECT_EQ(LogRowsToDrop(kStoppedLogRowsLimit, true), kStoppedRowsDropped);
    EXPECT_EQ(LogRowsToDrop(kStoppedLogRowsLimit + 10, true), kStoppedRowsDropped + 10);
}

TEST(MonitorRows, OpeningTailDropsItsFirstLineAndKeepsTheLastTwenty) {
    // A short file: the header line is the dropped first line.
    EXPECT_EQ(LogTailLines("00000002\r\n[a] 1\r\n[b] 2\r\n"), (std::vector<std::string>{"[a] 1", "[b] 2"}));
    // The first line goes even when it happens to be whole; a line without its end is still
    // being written.
    EXPECT_EQ(LogTailLines("[a] 1\r\n[b] 2\r\n[c] 3"), (std::vector<std::string>{"[b] 2"}));
    EXPECT_TRUE(LogTailLines("only a part").empty());
    EXPECT_TRUE(LogTailLines("").empty());
    std::string many = "cut\r\n";
    for (int i = 0; i < 30; ++i) many += "line " + std::to_string(i) + "\r\n";
    auto lines = LogTailLines(many);
    ASSERT_EQ(lines.size(), kLogTailLines);
    EXPECT_EQ(lines.front(), "line 10");
    EXPECT_EQ(lines.back(), "line 29");
}

TEST(MonitorRows, AccountColumnsSortByTheirKind) {
    struct Case {
        int column;
        const char* a;
        const char* b;
        int order;
    };
    const Case cases[] = {
        {kAccountAddress, "9.0.0.1", "10.0.0.1", -1},  // as numbers, not as text
        {kAccountAddress, "192.168.1.20", "192.168.1.3", 1},
        {kAccountAddress, "1.2.3.4", "1.2.3.4", 0},
        {kAccountConnections, "9/2", "1/10", -1},  // by the limit after the "/"
        {kAccountConnections, "0/-1", "0/0", -1},
        {kAccountBandwidth, "900", "1000", -1},
        {kAccountBytes, "20", "100", -1},
        {kAccountName, "bob", "alice", 1},
        {kAccountName, "Bob", "alice", -1},  // text order, letter case counts
    };
    for (const Case& c : cases) {
        const int got = CompareAccountCells(c.column, c.a, c.b);
        EXPECT_EQ((got > 0) - (got < 0), c.order) << c.column << " " << c.a << " " << c.b;
    }
    EXPECT_EQ(ConnectionsCell(1, -1), "1/-1");
    EXPECT_EQ(DottedAddress(::inet_addr("192.168.7.9")), "192.168.7.9");
}

TEST(MonitorRows, BandwidthIsTheGrowthOfTheTotalSinceTheLastRound) {
    EXPECT_EQ(BytesSinceLastRound(std::nullopt, 5000, 123), 123);  // first round: the engine's delta
    EXPECT_EQ(BytesSinceLastRound(1000u, 21480, 0), 20480);
    EXPECT_EQ(BytesSinceLastRound(7u, 7, 99), 0);
    EXPECT_EQ(BytesSinceLastRound(50000u, 300, 0), 300);                 // counters reset for a new day
    EXPECT_EQ(BytesSinceLastRound(0x7fffff00u, 0x80000100u, 0), 0x200);  // past 2 GiB
}

TEST(MonitorRows, ClientListKeepsPlacesDropsGoneAndAppendsNew) {
    const std::vector<ClientRow> shown = {{"10.0.0.1", 1, "a"}, {"10.0.0.2", 2, "b"}, {"10.0.0.3", 1, "c"}};
    const std::vector<ClientRow> listed = {{"10.0.0.4", 1, "d"}, {"10.0.0.3", 5, "c2"}, {"10.0.0.1", 1, "a"}};
    const std::vector<ClientRow> expected = {
        {"10.0.0.1", 1, "a"}, {"10.0.0.3", 5, "c2"}, {"10.0.0.4", 1, "d"}};
    EXPECT_EQ(MergeClientRows(shown, listed), expected);
    EXPECT_TRUE(MergeClientRows(shown, {}).empty());
}

TEST(MonitorRows, CopyAndStoredWidths) {
    EXPECT_EQ(CopiedRow({"10:00:00", "alice", "10.0.0.1", "HTTP x"}), "10:00:00\talice\t10.0.0.1\tHTTP x\t");
    const std::vector<int> defaults = {60, 70, 100, 200};
    EXPECT_EQ(ParseWidths("", defaults), defaults);
    EXPECT_EQ(ParseWidths("61,0,abc,250", defaults), (std::vector<int>{61, 100, 100, 250}));
    EXPECT_EQ(ParseWidths("80", defaults), (std::vector<int>{80, 70, 100, 200}));
    EXPECT_EQ(ParseWidths("1,2,3,4,5,6", defaults), (std::vector<int>{1, 2, 3, 4}));
    EXPECT_EQ(JoinWidths({60, 70, 100, 200}), "60,70,100,200");
}
