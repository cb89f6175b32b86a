// The Account manager's and editor's values: IP and MAC texts, sorting, name proposals,
// validation, the group rule, system users and the accounts-file check.
#include "console/account_list_values.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "accounts/group_rule.h"
#include "config/fixed_text.h"

namespace {

uint32_t Ip(const char* text) {
    in_addr a{};
    inet_pton(AF_INET, text, &a);
    return a.s_addr;
}

// Sets the name and leaves the other fields at Account's defaults. Later tests rely on those, for
// example on MaxConn being -1 in an account that no group has touched.
Account Named(const char* name) {
    Account a;
    CopyText(a.UserName, name);
    return a;
}

// Keeps the order of the names, so a test can address an account by its position in the braces.
std::vector<Account> NamedList(std::initializer_list<const char*> names) {
    std::vector<Account> list;
    for (const char* n : names) list.push_back(Named(n));
    return list;
}

}  // namespace

TEST(AccountIpText, ParsesAddressesAndRanges) {
    struct Case {
        const char* text;
        IpParse result;
        const char* low;
        const char* high;
    } cases[] = {
        {"10.0.0.5", IpParse::kOk, "10.0.0.5", "10.0.0.5"},
        {"10.0.0.5-10.0.0.9", IpParse::kOk, "10.0.0.5", "10.0.0.9"},
        {" 10.0.0.5 - 10.0.0.9 ", IpParse::kOk, "10.0.0.5", "10.0.0.9"},
        {"10.0.0.9-10.0.0.10", IpParse::kOk, "10.0.0.9", "10.0.0.10"},
        {"10.0.0.9-10.0.0.5", IpParse::kSwapped, nullptr, nullptr},
        {"", IpParse::kEmpty, nullptr, nullptr},
        {"   ", IpParse::kEmpty, nullptr, nullptr},
        {"10.0.0", IpParse::kBad, nullptr, nullptr},
        {"10.0.0.5-", IpParse::kBad, nullptr, nullptr},
        {"10.0.0.256", IpParse::kBad, nullptr, nullptr},
        {"1.2.3.4-5.6.7.8-9.9.9.9", IpParse::kBad, nullptr, nullptr},
        {"host.example", IpParse::kBad, nullptr, nullptr},
    };
    for (const Case& c : cases) {
        // 7 is a marker that no row's address produces, so a write to low on a refused text shows
        // up.
        uint32_t low = 7, high = 7;
        EXPECT_EQ(ParseIpText(c.text, low, high), c.result) << c.text;
        if (c.result == IpParse::kOk) {
            EXPECT_EQ(low, Ip(c.low)) << c.text;
            EXPECT_EQ(high, Ip(c.high)) << c.text;
        } else {
            EXPECT_EQ(low, 7u) << "untouched on refusal: " << c.text;
        }
    }
    // The way back: equal ends are written as one address, different ends as low-high without
    // spaces.
    EXPECT_EQ(IpText(Ip("10.0.0.5"), Ip("10.0.0.5")), "10.0.0.5");
    EXPECT_EQ(IpText(Ip("10.0.0.5"), Ip("10.0.0.9")), "10.0.0.5-10.0.0.9");
}

// The accepted form is twelve lower-case hex digits without separators. Empty text is accepted too
// and stays empty, so a caller that needs an address has to check for that itself. A nullptr in
// the table marks a text that must be refused.
TEST(AccountMacText, NormalisesSeparatorsAndRefusesTheRest) {
    const std::pair<const char*, const char*> cases[] = {
        {"00-11-22-aa-bb-cc", "001122aabbcc"},
        {"00:11:22:AA:BB:CC", "001122aabbcc"},
        {"001122AABBCC", "001122aabbcc"},
        {" 001122aabbcc ", "001122aabbcc"},
        {"", ""},
        {"00-11-22-aa-bb-cg", nullptr},  // a letter beyond F
        {"00-11-22-aa-bb", nullptr},     // too few digits
        {"00112233445566", nullptr},     // too many
        {"0011-22-aa-bb-cc", nullptr},   // separators between pairs, all or none
        {"00:11-22:aa:bb:cc", nullptr},  // mixed separators
        {"00-11-22-aa-bb-cc-", nullptr},
        {"-00-11-22-aa-bb-cc", nullptr},
        {"00 11 22 aa bb cc", nullptr},
    };
    for (const auto& [text, expected] : cases) {
        // The preset text shows that a refusal leaves the output alone, while an accepted empty
        // text does overwrite it with "".
        std::string mac = "unchanged";
        EXPECT_EQ(NormaliseMac(text, mac), expected != nullptr) << text;
        EXPECT_EQ(mac, expected ? expected : "unchanged") << text;
    }
}

TEST(AccountList, IpColumnSortsAsNumbersOthersAsText) {
    EXPECT_TRUE(AccountCellLess(kColumnIp, "10.0.0.9", "10.0.0.10"));
    EXPECT_FALSE(AccountCellLess(kColumnIp, "10.0.0.10", "10.0.0.9"));
    EXPECT_TRUE(AccountCellLess(kColumnIp, "9.255.255.255", "10.0.0.0-10.0.0.3"));
    EXPECT_TRUE(AccountCellLess(kColumnIp, "10.0.0.5", "10.0.0.5-10.0.0.9"));  // same start: the text decides
    EXPECT_TRUE(AccountCellLess(kColumnUserName, "10.0.0.10", "10.0.0.9"));
    EXPECT_TRUE(AccountCellLess(kColumnConnections, "-1", "5"));
}

TEST(AccountList, RowTextsNameRecordsAndIdentification) {
    // The account stores positions in these lists and the row shows the names found there.
    // WebFilter 1 gives "no games", while TimeSchedule 4 lies outside a list of one and gives an
    // empty cell.
    std::vector<TimeSchedule> schedules(1);
    CopyText(schedules[0].Name, "office hours");
    std::vector<WebFilterRecord> filters(2);
    CopyText(filters[1].Name, "no games");
    Account a = Named("alice");
    a.IPAddressLow = Ip("10.0.0.5");
    a.IPAddressHigh = Ip("10.0.0.9");
    CopyText(a.MACAddress, "001122aabbcc");
    a.MaxConn = 3;
    a.BandWidth = -1;
    a.WebFilter = 1;
    a.TimeSchedule = 4;  // beyond the list: no name
    a.BelongsGroup = 0;
    CopyText(a.BelongsGroupName, "staff");  // not shown while BelongsGroup is off
    CopyText(a.DisableDateTime, "2026-12-31 23:59:59");
    // The last column joins the enabled checks in the fixed order IP, MAC, UserPass. Two are on
    // here, giving "IP + UserPass"; switching MAC on further down puts it in the middle.
    a.EnableIPAddress = a.EnableUserPassword = 1;
    auto texts = AccountRowTexts(a, schedules, filters);
    const std::array<std::string, kAccountColumns> expected = {
        "alice", "10.0.0.5-10.0.0.9",   "001122aabbcc", "3", "-1",           "1", "0",
        "",      "2026-12-31 23:59:59", "no games",     "",  "IP + UserPass"};
    EXPECT_EQ(texts, expected);
    a.BelongsGroup = 1;
    a.TimeSchedule = 0;
    a.EnableMACAddress = 1;
    texts = AccountRowTexts(a, schedules, filters);
    EXPECT_EQ(texts[kColumnBelongsGroup], "staff");
    EXPECT_EQ(texts[kColumnTimeSchedule], "office hours");
    EXPECT_EQ(texts[kColumnAuth], "IP + MAC + UserPass");
    EXPECT_EQ(AuthText(Account{}), "");
}

TEST(AccountList, ColumnWidthsKeepDefaultsForWhatIsMissing) {
    EXPECT_EQ(ParseColumnWidths(""), kDefaultColumnWidths);
    EXPECT_EQ(ColumnWidthsText(kDefaultColumnWidths), "100,120,90,50,50,50,25,50,100,100,100,100");
    // Each entry falls back on its own, so the bad first and third entries don't cost the good 70
    // between them.
    ColumnWidths w = ParseColumnWidths("0,70,x");
    EXPECT_EQ(w[0], 100);  // a stored 0
    EXPECT_EQ(w[1], 70);
    EXPECT_EQ(w[2], 100);  // no number
    EXPECT_EQ(w[3], 50);   // not stored: the default
    ColumnWidths round{};
    // Gives each column a different width, 10 to 10 + kAccountColumns - 1, so a swapped or dropped
    // column breaks the comparison.
    for (int i = 0; i < kAccountColumns; ++i) round[static_cast<std::size_t>(i)] = 10 + i;
    EXPECT_EQ(ParseColumnWidths(ColumnWidthsText(round)), round);
}

// A line holds a number counted from 1, the name, the address and the MAC, separated by tabs. An
// empty MAC still gets its tab, so the fields keep their places.
TEST(AccountList, MacListLines) {
    EXPECT_EQ(MacListText({{"a", "10.0.0.1", "001122aabbcc"}, {"b", "10.0.0.2-10.0.0.3", ""}}),
              "1\ta\t10.0.0.1\t001122aabbcc\r\n2\tb\t10.0.0.2-10.0.0.3\t\r\n");
}

// The search starts at the list length plus one and counts up until a name is free. Gaps below
// that start are not filled, which is why a deleted User-002 is not proposed again.
TEST(AccountNames, ProposalsFillFromTheListLength) {
    std::vector<Account> list;
    for (const char* expected : {"User-001", "User-002", "User-003"}) {
        EXPECT_EQ(ProposeUserName(list), expected);
        list.push_back(Named(expected));
    }
    // User-002 deleted: two accounts, so the search starts at 3, which is taken.
    list.erase(list.begin() + 1);
    EXPECT_EQ(ProposeUserName(list), "User-004");
    // Names compare without regard to case.
    EXPECT_EQ(ProposeUserName(NamedList({"x", "USER-003", "user-004"})), "User-005");
    // 999 accounts start the search at 1000. Three digits are a minimum width, so the number grows
    // to four and is not cut.
    std::vector<Account> many(999);
    EXPECT_EQ(ProposeUserName(many), "User-1000");
}

TEST(AccountEditor, NewAccountFollowsThePreset) {
    // The time is passed in as a fixed value, so the hour that the editor proposes can be compared
    // with 10.
    const LocalDateTime now{2026, 12, 21, 10, 30, 5};
    const struct {
        int type;
        bool password, ip, mac;
    } presets[] = {{0, false, true, false}, {1, false, false, true}, {2, true, false, false},
                   {3, true, true, false},  {4, true, false, true},  {5, false, true, true}};
    for (const auto& p : presets) {
        // The preset decides which of the three checks are ticked, and the other values are the
        // same for each type. One existing account makes the proposed name User-002.
        EditorValues v = NewEditorValues(NamedList({"User-001"}), p.type, now);
        EXPECT_EQ(v.usePassword, p.password) << p.type;
        EXPECT_EQ(v.useIp, p.ip) << p.type;
        EXPECT_EQ(v.useMac, p.mac) << p.type;
        EXPECT_EQ(v.userName, "User-002");
        EXPECT_EQ(v.serviceMask, kAllServices);
        EXPECT_TRUE(v.enable);
        EXPECT_EQ(v.maxConn, -1);
        EXPECT_EQ(v.bandWidth, -1);
        EXPECT_FALSE(v.useFilter || v.useSchedule);
        EXPECT_EQ(v.ipText, "");
        EXPECT_EQ(v.hour, 10);
    }
}

TEST(AccountEditor, ValidationRefusesWhatCannotBeStored) {
    const std::vector<Account> list = NamedList({"alice", "bob"});
    // A name alone is enough to pass. Each case changes a fresh copy of this, so the reported
    // problem comes from that one change.
    EditorValues good;
    good.userName = "carol";
    const struct Case {
        const char* what;
        std::function<void(EditorValues&)> change;
        // The row being edited, which is left out of the duplicate check: "Alice" is fine for row
        // 0, alice herself, but " ALICE " is taken for anyone else once trimmed. 2 is the length
        // of the list and stands for a new account.
        int index;
        EditorProblem problem;
    } cases[] = {
        {"good new", [](EditorValues&) {}, 2, EditorProblem::kNone},
        {"empty", [](EditorValues& v) { v.userName = ""; }, 2, EditorProblem::kNameOrLength},
        {"blank", [](EditorValues& v) { v.userName = "   "; }, 2, EditorProblem::kNameOrLength},
        {"256 characters", [](EditorValues& v) { v.userName = std::string(256, 'n'); }, 2,
         EditorProblem::kNone},
        {"257 characters", [](EditorValues& v) { v.userName = std::string(257, 'n'); }, 2,
         EditorProblem::kNameOrLength},
        {"48-character password", [](EditorValues& v) { v.password = std::string(48, 'p'); }, 2,
         EditorProblem::kNone},
        {"49-character password", [](EditorValues& v) { v.password = std::string(49, 'p'); }, 2,
         EditorProblem::kNameOrLength},
        {"another's name", [](EditorValues& v) { v.userName = " ALICE "; }, 2, EditorProblem::kDuplicateName},
        {"its own name", [](EditorValues& v) { v.userName = "Alice"; }, 0, EditorProblem::kNone},
        {"line break", [](EditorValues& v) { v.userName = "a\r\n[User001]"; }, 2,
         EditorProblem::kNameCharacters},
        {"bad IP", [](EditorValues& v) { v.ipText = "10.0.0"; }, 2, EditorProblem::kBadIp},
        {"swapped range", [](EditorValues& v) { v.ipText = "10.0.0.9-10.0.0.5"; }, 2,
         EditorProblem::kSwappedIp},
        {"IP box without address", [](EditorValues& v) { v.useIp = true; }, 2, EditorProblem::kMissingIp},
        {"bad MAC", [](EditorValues& v) { v.macText = "00-11-22-aa-bb-cg"; }, 2, EditorProblem::kBadMac},
        {"MAC box without address", [](EditorValues& v) { v.useMac = true; }, 2, EditorProblem::kMissingMac},
        {"a group needs no address",
         [](EditorValues& v) {
             // The same ticked IP box without an address gives kMissingIp for an ordinary account.
             v.isGroup = true;
             v.useIp = true;
         },
         2, EditorProblem::kNone},
    };
    for (const Case& c : cases) {
        EditorValues v = good;
        c.change(v);
        EXPECT_EQ(CheckEditorValues(v, list, c.index), c.problem) << c.what;
    }
    EXPECT_STREQ(EditorProblemText(EditorProblem::kDuplicateName),
                 "User already exists or User/IP/MAC length is illegal!");
}

TEST(AccountEditor, StoreAndLoadRoundTrip) {
    EditorValues v;
    v.userName = "  carol ";
    v.password = "pw";
    v.usePassword = true;
    v.ipText = "10.0.0.5-10.0.0.9";
    v.useIp = true;
    v.macText = "00:11:22:AA:BB:CC";
    v.maxConn = 4;
    v.bandWidth = 1000;
    // Service bits are stored as they are: 2 | 64 = 66.
    v.serviceMask = 2 | 64;
    v.useFilter = true;
    v.webFilter = 1;
    // An unticked box wins over the number beside it: the 3 below is stored as -1. Loading reads
    // -1 back as an unticked box, so the 3 is lost on the round trip.
    v.useSchedule = false;
    v.timeSchedule = 3;
    v.autoDisable = true;
    v.year = 2027;
    v.month = 2;
    v.day = 3;
    v.hour = 4;
    v.minute = 5;
    v.second = 6;
    Account a;
    // Storing cleans the values as well: the name loses its spaces, the MAC its colons and
    // capitals, the range is split into two addresses and the date parts are padded to a fixed
    // width, so month 2 becomes "02".
    StoreEditorValues(v, a);
    EXPECT_STREQ(a.UserName, "carol");
    EXPECT_STREQ(a.MACAddress, "001122aabbcc");
    EXPECT_EQ(a.IPAddressLow, Ip("10.0.0.5"));
    EXPECT_EQ(a.IPAddressHigh, Ip("10.0.0.9"));
    EXPECT_EQ(a.WebFilter, 1);
    EXPECT_EQ(a.TimeSchedule, -1);  // box off
    EXPECT_STREQ(a.DisableDateTime, "2027-02-03 04:05:06");
    EXPECT_EQ(a.ServiceMask, 66u);
    EditorValues back = LoadEditorValues(a);
    EXPECT_EQ(back.ipText, "10.0.0.5-10.0.0.9");
    EXPECT_EQ(back.year, 2027);
    EXPECT_EQ(back.second, 6);
    EXPECT_TRUE(back.useFilter);
    EXPECT_FALSE(back.useSchedule);
    // A member keeps no group name once it leaves; a group never belongs to one.
    v.belongsGroup = true;
    v.groupName = "staff";
    v.isGroup = true;
    // With both flags set, isGroup wins: the membership flag is cleared and the name "staff" is
    // not stored.
    StoreEditorValues(v, a);
    EXPECT_EQ(a.BelongsGroup, 0);
    EXPECT_STREQ(a.BelongsGroupName, "");
}

// Membership is by name: a renamed group keeps its members, and only its own.
TEST(AccountGroups, MembersFollowARenamedGroup) {
    std::vector<Account> list = NamedList({"team", "m1", "m2", "other", "crew"});
    list[0].IsGroup = 1;
    list[4].IsGroup = 1;
    const char* belongs[] = {"", "staff", "STAFF", "crew", ""};
    for (std::size_t i = 1; i < 4; ++i) {
        list[i].BelongsGroup = 1;
        CopyText(list[i].BelongsGroupName, belongs[i]);
    }
    // The group already carries its new name "team" in the list, and the old name is passed in to
    // find the members. "STAFF" matches "staff" because case is ignored, "crew" belongs to another
    // group, and the result lists the positions that were changed.
    EXPECT_EQ(FollowGroupRename(list, 0, "staff"), (std::vector<int>{1, 2}));
    EXPECT_STREQ(list[1].BelongsGroupName, "team");
    EXPECT_STREQ(list[2].BelongsGroupName, "team");
    EXPECT_STREQ(list[3].BelongsGroupName, "crew");
    EXPECT_TRUE(FollowGroupRename(list, 0, "team").empty());  // the name did not change
    EXPECT_TRUE(FollowGroupRename(list, 3, "crew").empty());  // not a group
}

TEST(AccountGroups, SavingAGroupUpdatesItsMembersOnly) {
    std::vector<Account> list = NamedList({"staff", "m1", "m2", "m3", "other", "staff2"});
    Account& group = list[0];
    group.IsGroup = 1;
    group.MaxConn = 7;
    group.BandWidth = 5000;
    group.TimeSchedule = 2;
    group.WebFilter = 1;
    group.ServiceMask = 2;
    group.Enable = 0;
    // The members get a password of their own to show that the group's rights are copied without
    // touching it. Row 3 spells the group name in capitals and still has to be found.
    for (int i : {1, 2, 3}) {
        list[static_cast<std::size_t>(i)].BelongsGroup = 1;
        CopyText(list[static_cast<std::size_t>(i)].BelongsGroupName, i == 3 ? "STAFF" : "staff");
        CopyText(list[static_cast<std::size_t>(i)].Password, "own");
    }
    CopyText(list[4].BelongsGroupName, "staff");  // names the group but BelongsGroup is off
    list[5].IsGroup = 1;
    list[5].BelongsGroup = 1;
    CopyText(list[5].BelongsGroupName, "staff");  // a group is never a member
    EXPECT_EQ(ApplyGroupRights(list, 0), (std::vector<int>{1, 2, 3}));
    for (int i : {1, 2, 3}) {
        const Account& m = list[static_cast<std::size_t>(i)];
        EXPECT_EQ(m.MaxConn, 7);
        EXPECT_EQ(m.BandWidth, 5000);
        EXPECT_EQ(m.TimeSchedule, 2);
        EXPECT_EQ(m.WebFilter, 1);
        EXPECT_EQ(m.ServiceMask, 2u);
        EXPECT_EQ(m.Enable, 0);
        EXPECT_STREQ(m.Password, "own");
    }
    // -1 is the default, so neither row took the group's 7.
    EXPECT_EQ(list[4].MaxConn, -1);
    EXPECT_EQ(list[5].MaxConn, -1);
    EXPECT_TRUE(ApplyGroupRights(list, 1).empty());  // not a group
    // The group at the given position is left out of the names, which leaves staff2 as the only
    // other group.
    EXPECT_EQ(GroupNames(list, 0), (std::vector<std::string>{"staff2"}));

    EditorValues member;
    // Copies the group's rights into the editor's values instead of into an account. A stored
    // schedule position of 2 has to come out as a ticked box plus the number.
    CopyGroupSettings(group, member);
    EXPECT_EQ(member.maxConn, 7);
    EXPECT_TRUE(member.useSchedule);
    EXPECT_EQ(member.timeSchedule, 2);
    EXPECT_FALSE(member.enable);
}

// Records 0 and 2 of four deleted: 1 and 3 moved to 0 and 1.
TEST(AccountRecords, IndexesFollowTheirRecordsAfterDeletes) {
    std::vector<Account> list = NamedList({"none", "first", "second", "third", "fourth", "dangling"});
    const int32_t filters[] = {-1, 0, 1, 2, 3, 9};
    for (std::size_t i = 0; i < list.size(); ++i) {
        list[i].WebFilter = filters[i];
        list[i].TimeSchedule = 1;
    }
    // Indexed by the old position, giving the new one or -1 for a deleted record. Filters 0 and 2
    // become -1, 1 becomes 0 and 3 becomes 1. -1 means no filter and 9 lies beyond the table, so
    // both stay as they are and their accounts are missing from the returned positions.
    const std::vector<int> positions = {-1, 0, -1, 1};
    EXPECT_EQ(RenumberRecordIndexes(list, &Account::WebFilter, positions), (std::vector<int>{1, 2, 3, 4}));
    const int32_t expected[] = {-1, -1, 0, -1, 1, 9};
    for (std::size_t i = 0; i < list.size(); ++i) {
        EXPECT_EQ(list[i].WebFilter, expected[i]) << list[i].UserName;
        EXPECT_EQ(list[i].TimeSchedule, 1);  // the other field is left alone
    }
    // Nothing deleted: nothing changes.
    EXPECT_TRUE(RenumberRecordIndexes(list, &Account::TimeSchedule, {0, 1, 2}).empty());
}

TEST(AccountSystemUsers, AddedWithTheMarkerAndRemovedExactly) {
    std::vector<Account> list = NamedList({"Alice", "carol"});
    CopyText(list[1].Password, "_MV_YDGO_YACTx");  // close to the marker, but not it
    // "alice" is skipped because Alice exists and case is ignored, and the second "dave" because
    // the first has just been added. That leaves dave and erin, hence 2.
    EXPECT_EQ(AddSystemUsers(list, {"alice", "dave", "erin", "dave"}, "2026-01-01 00:00:00"), 2);
    ASSERT_EQ(list.size(), 4u);
    EXPECT_STREQ(list[2].UserName, "dave");
    EXPECT_STREQ(list[2].Password, kSystemPasswordMarker);
    EXPECT_EQ(list[2].EnableUserPassword, 1);
    EXPECT_EQ(list[2].IsGroup, 0);
    EXPECT_EQ(list[2].ServiceMask, kAllServices);
    // System users are recognised by their password being exactly the marker, so carol's near
    // match keeps her in the list.
    EXPECT_EQ(RemoveSystemUsers(list), 2);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_STREQ(list[1].UserName, "carol");
}

TEST(AccountList, RemovingRowsInAnyOrder) {
    std::vector<Account> list = NamedList({"a", "b", "c", "d", "e"});
    // Positions refer to the list before anything is removed. 3 and 0 take out d and a, the
    // repeated 3 must not take out another row, and 9 lies past the end and is ignored, leaving b,
    // c and e.
    RemoveAccountsAt(list, {3, 0, 3, 9});
    ASSERT_EQ(list.size(), 3u);
    EXPECT_STREQ(list[0].UserName, "b");
    EXPECT_STREQ(list[2].UserName, "e");
}

TEST(AccountFiles, OnlyAnAccountsFileIsImported) {
    // What counts is a [System] section with a numeric UserCount, and 0 is enough. A byte order
    // mark, lower-case names and bare line feeds are accepted.
    EXPECT_TRUE(LooksLikeAccountsFile("[System]\r\nUserCount=0\r\nAuthModel=1\r\n"));
    EXPECT_TRUE(LooksLikeAccountsFile("\xEF\xBB\xBF[system]\nusercount=2\n[User001]\nUserName=a\n"));
    EXPECT_FALSE(LooksLikeAccountsFile(""));
    EXPECT_FALSE(LooksLikeAccountsFile("just some notes\nabout accounts\n"));
    EXPECT_FALSE(LooksLikeAccountsFile("[Port]\r\nHTTP=808\r\n"));  // the main INI file
    EXPECT_FALSE(LooksLikeAccountsFile("[System]\r\nAuthModel=1\r\n"));
    EXPECT_FALSE(LooksLikeAccountsFile("[System]\r\nUserCount=many\r\n"));
    // The length is given because a plain literal would end at the NUL and look like a valid file.
    // The two lines take 21 bytes and the NUL is the 22nd.
    EXPECT_FALSE(LooksLikeAccountsFile(std::string("[System]\nUserCount=1\n\0\x01\x02", 22)));
}

TEST(AccountScan, FoundMachinesBecomeAccounts) {
    std::vector<Account> list = NamedList({"PC-A"});
    list[0].IPAddressLow = list[0].IPAddressHigh = Ip("10.1.1.5");
    CopyText(list[0].MACAddress, "0011223344aa");
    // Type 5 ticks the IP and MAC checks, as in the editor's presets. The single address found
    // becomes both ends of the range.
    Account found = ScannedAccount(list, "PC-B", Ip("10.1.1.6"), "0011223344bb", 5, "2026-01-01 00:00:00");
    EXPECT_STREQ(found.UserName, "PC-B");
    EXPECT_EQ(found.IPAddressLow, Ip("10.1.1.6"));
    EXPECT_EQ(found.IPAddressHigh, Ip("10.1.1.6"));
    EXPECT_STREQ(found.MACAddress, "0011223344bb");
    EXPECT_EQ(found.EnableIPAddress, 1);
    EXPECT_EQ(found.EnableMACAddress, 1);
    EXPECT_EQ(found.MaxConn, -1);
    EXPECT_EQ(found.WebFilter, -1);
    // No name, a name of hostile characters, a name taken: "User-<rows + 1>" or the next free.
    EXPECT_STREQ(ScannedAccount(list, "", 1, "", 0, "").UserName, "User-2");
    EXPECT_STREQ(ScannedAccount(list, "a\x1b[31m", 1, "", 0, "").UserName, "User-2");
    EXPECT_STREQ(ScannedAccount(list, "pc-a", 1, "", 0, "").UserName, "User-2");
    list.push_back(Named("User-3"));
    // Two rows suggest "User-3", which is taken, so the name comes from the padded search instead.
    // That also starts at 3, and "User-003" is a different name and free.
    EXPECT_STREQ(ScannedAccount(list, "", 1, "", 0, "").UserName, "User-003");

    // Either the address or the MAC is enough for a match. The first call matches by address with
    // no MAC given, the second by MAC regardless of case, and the third by neither, since the
    // account built above was not added to the list.
    EXPECT_TRUE(AddressHasAccount(list, Ip("10.1.1.5"), ""));
    EXPECT_TRUE(AddressHasAccount(list, Ip("10.1.1.9"), "0011223344AA"));
    EXPECT_FALSE(AddressHasAccount(list, Ip("10.1.1.6"), "0011223344bb"));
    // Both ends count, so 1 to 254 gives 254 addresses, and a reversed range gives 0. The values
    // are in network byte order, so subtracting them as they stand would be wrong on a
    // little-endian machine.
    EXPECT_EQ(ScanAddressCount(Ip("192.168.1.1"), Ip("192.168.1.254")), 254);
    EXPECT_EQ(ScanAddressCount(Ip("192.168.1.9"), Ip("192.168.1.1")), 0);
    // The first three parts of the address are kept and the last is set to 1.
    EXPECT_EQ(FirstHostOfNetwork(Ip("192.168.7.42")), Ip("192.168.7.1"));
}
