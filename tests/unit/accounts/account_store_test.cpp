// The account store: AccInfo.ini round trips, its reader's parsing rules, damaged files,
// system users, groups and the web administration's login check.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "accounts/account_manager.h"
#include "accounts/store_state.h"
#include "config/password_scramble.h"
#include "platform/program_dir.h"
#include "platform/system_users.h"
#include "support/test_support.h"

namespace {

using testing_support::TempDir;

// Saves accounts, filters and schedules through AccountManager into AccInfo.ini of a temporary
// directory, then checks the text on disk and what is read back from it. The manager finds its
// files through the shared program directory, so the fixture redirects that before a test and
// restores it afterwards. Tests either fill a manager and save it or write the ini text by hand;
// Load() then reads with a new manager, so that nothing still in memory can stand in for the file.
// The line parser, the section numbering and the site list builder are also called directly, with
// no manager involved.
class AccountStoreTest : public ::testing::Test {
  protected:
    // The old directory has to be read before it is replaced, or TearDown would restore the
    // temporary path.
    void SetUp() override {
        savedDir_ = ProgramDirectory();
        SetProgramDirectory(dir_.Path());
    }
    // Runs before the fixture's members are destroyed, so the program directory stops naming dir_
    // while that object still exists.
    void TearDown() override { SetProgramDirectory(savedDir_); }

    // Returns the accounts as a new manager reads them from disk and leaves the access model it
    // read in authModel_ as a side effect. A test that checks authModel_ must therefore call this
    // first.
    std::vector<Account> Load() {
        AccountManager manager;
        manager.LoadAccounts();
        authModel_ = manager.AuthModel;
        std::vector<Account> accounts;
        manager.GetAccounts(accounts);
        return accounts;
    }

    TempDir dir_;
    std::string savedDir_;
    // Holds -1 until Load() runs, which differs from the 0 and 1 the tests expect, so a check made
    // without a load fails.
    int authModel_ = -1;
};

// Copies at most one byte less than the field holds, so the last byte keeps the value a default
// Account has there. The fixed date lets the byte-for-byte test spell out the whole record.
Account MakeAccount(const std::string& name) {
    Account a;
    std::strncpy(a.UserName, name.c_str(), sizeof a.UserName - 1);
    std::strcpy(a.DisableDateTime, "2031-02-03 04:05:06");
    return a;
}

std::string Repeat(char c, std::size_t n) { return std::string(n, c); }

// Writes a thousand accounts with one manager and compares them field by field with what another
// reads. The count is chosen to cross from three-digit to four-digit section numbers.
TEST_F(AccountStoreTest, ThousandAccountsRoundTripWithTheirSectionNames) {
    std::vector<Account> accounts;
    // Every printable character, 48 of them at a time, including blanks, '#' and '/'.
    std::string printable;
    // Collects 95 characters, codes 32 to 126. The loop ends below 127, so c cannot overflow even
    // where char is signed.
    for (char c = ' '; c <= '~'; ++c) printable += c;
    for (int i = 0; i < 1000; ++i) {
        Account a = MakeAccount("user" + std::to_string(i));
        // The text is doubled so that a slice may run past its end: the last start is 94, and 94 +
        // 48 = 142 stays within 190 characters. Each password thus has its full 48 characters, and
        // some begin or end with a blank, which must survive the trimming of ini values.
        std::string password = (printable + printable).substr(static_cast<std::size_t>(i % 95), 48);
        std::memcpy(a.Password, password.data(), 48);
        a.IPAddressLow = htonl(0x0A000000u + static_cast<uint32_t>(i));
        a.IPAddressHigh = htonl(0x0A000100u + static_cast<uint32_t>(i));
        std::snprintf(a.MACAddress, sizeof a.MACAddress, "00AABBCC%04X", i);
        a.ServiceMask = 2u | static_cast<uint32_t>(i % 2 ? 64 : 4);
        // Cycles through -1, 0 and 1, so that the default -1, zero and a positive number each make
        // the trip; the filter and schedule numbers below also start at -1.
        a.MaxConn = i % 3 - 1;
        a.BandWidth = i * 100 - 1;
        a.WebFilter = i % 5 - 1;
        a.TimeSchedule = i % 7 - 1;
        a.EnableUserPassword = i % 2;
        a.EnableIPAddress = (i + 1) % 2;
        a.EnableMACAddress = i % 4 == 0;
        a.Enable = i % 10 != 0;
        a.BelongsGroup = i % 3 == 0;
        // Set for every account, also where BelongsGroup is 0, which shows that the name is stored
        // whatever the switch says.
        std::strcpy(a.BelongsGroupName, "staff");
        a.IsGroup = i == 500;
        a.AutoDisable = i % 6 == 0;
        accounts.push_back(a);
    }
    {
        // The inner scope destroys the saving manager before the file is examined and loaded
        // again.
        AccountManager manager;
        manager.AuthModel = 1;
        manager.AuthType = 4;
        manager.SetAccounts(accounts);
        ASSERT_EQ(manager.SaveAccounts(), 1);
    }
    std::string file = dir_.Read("AccInfo.ini");
    // rfind with start position 0 can match only at the beginning of the text, so this demands
    // that the file starts with these lines.
    EXPECT_EQ(file.rfind("[System]\r\nUserCount=1000\r\nAuthModel=1\r\nAuthType=4\r\n", 0), 0u);
    // Sections count from 1 while the vector counts from 0: user0 is in User001, user998 in
    // User999 and user999 in User1000. The number is padded to three digits and simply grows after
    // that.
    EXPECT_NE(file.find("\r\n[User001]\r\nUserName=user0\r\n"), std::string::npos);
    EXPECT_NE(file.find("\r\n[User999]\r\nUserName=user998\r\n"), std::string::npos);
    EXPECT_NE(file.find("\r\n[User1000]\r\nUserName=user999\r\n"), std::string::npos);
    EXPECT_EQ(file.find("[User0999]"), std::string::npos);
    struct stat st {};
    ASSERT_EQ(stat(dir_.File("AccInfo.ini").c_str(), &st), 0);
    // The file holds passwords, so only its owner may read or write it; the mask drops the file
    // type bits from st_mode.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    std::vector<Account> loaded = Load();
    EXPECT_EQ(authModel_, 1);
    ASSERT_EQ(loaded.size(), accounts.size());
    for (std::size_t i = 0; i < accounts.size(); ++i) {
        const Account& a = accounts[i];
        const Account& b = loaded[i];
        SCOPED_TRACE("account " + std::to_string(i));
        EXPECT_STREQ(b.UserName, a.UserName);
        EXPECT_STREQ(b.Password, a.Password);
        EXPECT_STREQ(b.MACAddress, a.MACAddress);
        EXPECT_EQ(b.IPAddressLow, a.IPAddressLow);
        EXPECT_EQ(b.IPAddressHigh, a.IPAddressHigh);
        EXPECT_EQ(b.ServiceMask, a.ServiceMask);
        EXPECT_EQ(b.MaxConn, a.MaxConn);
        EXPECT_EQ(b.BandWidth, a.BandWidth);
        EXPECT_EQ(b.WebFilter, a.WebFilter);
        EXPECT_EQ(b.TimeSchedule, a.TimeSchedule);
        EXPECT_EQ(b.EnableUserPassword, a.EnableUserPassword);
        EXPECT_EQ(b.EnableIPAddress, a.EnableIPAddress);
        EXPECT_EQ(b.EnableMACAddress, a.EnableMACAddress);
        EXPECT_EQ(b.Enable, a.Enable);
        EXPECT_EQ(b.BelongsGroup, a.BelongsGroup);
        EXPECT_STREQ(b.BelongsGroupName, a.BelongsGroupName);
        EXPECT_EQ(b.IsGroup, a.IsGroup);
        EXPECT_EQ(b.AutoDisable, a.AutoDisable);
        EXPECT_STREQ(b.DisableDateTime, a.DisableDateTime);
    }
}

// Fixes the order of sections and keys, the CRLF line ends and the defaults written for untouched
// fields. A change to the writer that alters any byte shows up here, even if the reader would
// still accept the file.
TEST_F(AccountStoreTest, FileLayoutIsByteForByte) {
    Account a = MakeAccount("alice");
    std::strcpy(a.Password, "pw");
    std::strcpy(a.MACAddress, "00a0c9112233");
    a.IPAddressLow = inet_addr("192.168.0.10");
    a.IPAddressHigh = inet_addr("192.168.0.20");
    // All bits set must appear as the unsigned 4294967295 in the file, not as -1.
    a.ServiceMask = 0xFFFFFFFFu;
    a.BelongsGroup = 7;  // any non-zero switch is written as "1"
    std::strcpy(a.BelongsGroupName, "staff");
    WebFilterRecord f;
    std::strcpy(f.Name, "kids");
    std::strcpy(f.SiteFilter, "*.games.test");
    TimeSchedule s;
    std::strcpy(s.Name, "office");
    for (auto& day : s.Ranges) std::strcpy(day, "08:00-18:00");
    // One day gets a mask of its own, so a mask written under the wrong day's key would be
    // noticed; the other six keep all bits.
    s.Mask[3] = 2;
    {
        AccountManager manager;
        manager.AuthModel = 0;
        manager.SetAccounts({a});
        manager.SetFilters({f});
        manager.SetSchedules({s});
        ASSERT_EQ(manager.SaveAccounts(), 1);
    }
    // Filters come first, then schedules, then users, although the accounts are set first. The
    // password line is built with ScramblePassword, so this test pins where the scrambled text
    // goes but not the scrambling itself.
    std::string expected =
        "[System]\r\nUserCount=1\r\nAuthModel=0\r\nAuthType=0\r\nWebFilterCount=1\r\nTimeScheduleCount=1\r\n"
        "[Filter001]\r\nName=kids\r\nEnableContentFilter=0\r\nEnableSiteFilter=1\r\nEnableURLFilter=0\r\n"
        "SiteFilterModel=1\r\nContentFilter=\r\nSiteFilter=*.games.test\r\nURLFilter=\r\n"
        "[Time001]\r\nName=office\r\n0=08:00-18:00\r\n1=08:00-18:00\r\n2=08:00-18:00\r\n3=08:00-18:00\r\n"
        "4=08:00-18:00\r\n5=08:00-18:00\r\n6=08:00-18:00\r\nMask0=4294967295\r\nMask1=4294967295\r\n"
        "Mask2=4294967295\r\nMask3=2\r\nMask4=4294967295\r\nMask5=4294967295\r\nMask6=4294967295\r\n"
        "[User001]\r\nUserName=alice\r\nPassword=" +
        ScramblePassword(std::string("pw")) +
        "\r\nMACAddress=00a0c9112233\r\nIPAddressLow=192.168.0.10\r\nIPAddressHigh=192.168.0.20\r\n"
        "ServiceMask=4294967295\r\nMaxConn=-1\r\nBandWidth=-1\r\nWebFilter=-1\r\nTimeSchedule=-1\r\n"
        "EnableUserPassword=0\r\nEnableIPAddress=0\r\nEnableMACAddress=0\r\nEnable=1\r\nBelongsGroup=1\r\n"
        "BelongsGroupName=staff\r\nIsGroup=0\r\nAutoDisable=0\r\nDisableDateTime=2031-02-03 04:05:06\r\n";
    EXPECT_EQ(dir_.Read("AccInfo.ini"), expected);

    // The schedules and filters come back as they were, masks included.
    AccountManager manager;
    manager.LoadAccounts();
    std::vector<TimeSchedule> schedules;
    manager.GetSchedules(schedules);
    ASSERT_EQ(schedules.size(), 1u);
    EXPECT_STREQ(schedules[0].Name, "office");
    EXPECT_EQ(schedules[0].Mask[3], 2u);
    EXPECT_EQ(schedules[0].Mask[0], 0xFFFFFFFFu);
    std::vector<WebFilterRecord> filters;
    manager.GetFilters(filters);
    ASSERT_EQ(filters.size(), 1u);
    EXPECT_STREQ(filters[0].SiteFilter, "*.games.test");
}

// Checks that a save which breaks off halfway returns 0 and leaves the old file intact, and that
// the same manager can save once there is room again.
TEST_F(AccountStoreTest, AFailedWriteKeepsThePreviousFile) {
    const std::string previous = "[System]\r\nUserCount=0\r\n";
    dir_.Write("AccInfo.ini", previous);
    // Two hundred records of some twenty lines each come to far more than 4096 bytes, so the save
    // is certain to hit the limit set below.
    std::vector<Account> many(200, MakeAccount("bob"));
    AccountManager manager;
    manager.SetAccounts(many);
    // A file size limit makes every write past 4 KiB fail, as a full disk would.
    rlimit saved{};
    getrlimit(RLIMIT_FSIZE, &saved);
    // Crossing the limit raises SIGXFSZ, whose default action ends the process. With the signal
    // ignored, the write returns an error instead, which is the path under test.
    signal(SIGXFSZ, SIG_IGN);
    // Only the soft limit is lowered. The hard limit stays as it was, so an unprivileged process
    // may raise the soft one again afterwards.
    rlimit small = saved;
    small.rlim_cur = 4096;
    setrlimit(RLIMIT_FSIZE, &small);
    int result = manager.SaveAccounts();
    // The limit and the signal are put back before any expectation is checked, so that later file
    // output of the test program is not cut at 4 KiB.
    setrlimit(RLIMIT_FSIZE, &saved);
    signal(SIGXFSZ, SIG_DFL);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(dir_.Read("AccInfo.ini"), previous);
    // The failed save must not have cost the manager its accounts: all 200 are written now and
    // counted by a new manager.
    EXPECT_EQ(manager.SaveAccounts(), 1);
    EXPECT_EQ(Load().size(), 200u);
}

// The model is changed on load, not just on save: AuthModel is already 1 in memory before the file
// is rewritten. AuthType passes through unchanged.
TEST_F(AccountStoreTest, StoredAuthModelTwoReadsAsOneAndIsWrittenAsOne) {
    dir_.Write("AccInfo.ini", "[System]\r\nUserCount=0\r\nAuthModel=2\r\nAuthType=3\r\n");
    AccountManager manager;
    manager.LoadAccounts();
    EXPECT_EQ(manager.AuthModel, 1);
    EXPECT_EQ(manager.AuthType, 3);
    manager.SaveAccounts();
    EXPECT_NE(dir_.Read("AccInfo.ini").find("AuthModel=1\r\n"), std::string::npos);
}

// An absent file gives model 0, unlike an empty one, which the next test expects to give model 1.
TEST_F(AccountStoreTest, MissingFileMeansPermitAllAndNoAccounts) {
    EXPECT_TRUE(Load().empty());
    EXPECT_EQ(authModel_, 0);
}

// A byte-order mark does not hide the System section; a file that is there but has no readable
// System section turns access control on with no account (nobody admitted), reported once.
TEST_F(AccountStoreTest, AccInfoWithoutAReadableSystemSectionFailsClosed) {
    struct Case {
        const char* name;
        std::string content;
        int authModel;
        std::size_t accounts;
        bool reported;
    };
    const std::string bom = "\xEF\xBB\xBF";
    // AuthModel is 0 here, so a result of 1 in the cases below cannot have been read from the
    // file.
    const std::string body = "[System]\r\nUserCount=1\r\nAuthModel=0\r\n[User001]\r\nUserName=a\r\n";
    // The last case passes its length, 6, because its first byte is NUL and would otherwise end
    // the string at once.
    const std::vector<Case> cases = {
        {"plain", body, 0, 1, false},
        {"byte-order mark", bom + body, 0, 1, false},
        {"no System section", "[User001]\r\nUserName=a\r\n", 1, 0, true},
        {"mark and nothing else", bom, 1, 0, true},
        {"empty file", "", 1, 0, true},
        {"binary junk", std::string("\0\xff[Sys", 6), 1, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dir_.Write("AccInfo.ini", c.content);
        AccountManager manager;
        testing::internal::CaptureStderr();
        manager.LoadAccounts();
        manager.LoadAccounts();  // a reload does not report it again
        const std::string reported = testing::internal::GetCapturedStderr();
        EXPECT_EQ(manager.AuthModel.load(), c.authModel);
        std::vector<Account> accounts;
        manager.GetAccounts(accounts);
        EXPECT_EQ(accounts.size(), c.accounts);
        // The captured text covers both loads and must equal the message exactly, so a second
        // report would fail the comparison too.
        if (c.reported) {
            EXPECT_EQ(reported, "accounts: " + dir_.File("AccInfo.ini") +
                                    " has no readable [System] section; no client is admitted\n");
        } else {
            EXPECT_EQ(reported, "");
        }
    }

    // A save keeps the mark of a file that had one.
    dir_.Write("AccInfo.ini", bom + body);
    // Loads first, because the mark has to be noticed in the old file before the save can repeat
    // it. The load after the save shows that the rewritten file is still readable behind its mark.
    AccountManager manager;
    manager.LoadAccounts();
    ASSERT_EQ(manager.SaveAccounts(), 1);
    EXPECT_EQ(dir_.Read("AccInfo.ini").rfind(bom + "[System]\r\nUserCount=1\r\n", 0), 0u);
    manager.LoadAccounts();
    EXPECT_EQ(manager.AuthModel.load(), 0);
}

// Saving over a file that failed to load keeps the old file whole beside the new one, so the
// accounts it held can still be recovered; a later save of the now readable file makes no copy.
TEST_F(AccountStoreTest, SavingOverAnUnreadableAccInfoKeepsItsCopy) {
    // The long tail makes the comparison below prove that the copy is complete, and not merely as
    // long as the parser's line limit.
    const std::string unreadable = "[User001]\r\nUserName=alice\r\n" + std::string(300000, 'x');
    dir_.Write("AccInfo.ini", unreadable);
    AccountManager manager;
    testing::internal::CaptureStderr();
    manager.LoadAccounts();
    // Ends the capture and drops the text, since the report itself is checked in the test above.
    testing::internal::GetCapturedStderr();
    Account bob;
    std::snprintf(bob.UserName, sizeof bob.UserName, "bob");
    manager.SetAccounts({bob});
    ASSERT_EQ(manager.SaveAccounts(), 1);
    EXPECT_EQ(dir_.Read("AccInfo.ini.unreadable"), unreadable);
    EXPECT_NE(dir_.Read("AccInfo.ini").find("UserName=bob"), std::string::npos);

    // The first copy is removed so that, if one exists after the second save, that save must have
    // made it. The manager is not reloaded in between: its own successful save is enough to end
    // the copying.
    std::remove(dir_.File("AccInfo.ini.unreadable").c_str());
    ASSERT_EQ(manager.SaveAccounts(), 1);
    EXPECT_FALSE(std::filesystem::exists(dir_.File("AccInfo.ini.unreadable")));
}

// One line of ini text and the value expected from it. The line is placed under a section header
// in a new cache, so the cases cannot affect one another.
struct CacheCase {
    const char* line;
    const char* expected;  // the value of [S] key "K"
};

TEST(AccountIniCache, ValueRules) {
    const CacheCase cases[] = {
        {"K=bob #1", "bob"},   // a blank and "#" start a comment
        {"K=bob#1", "bob#1"},  // "#" right after other characters stays
        {"K=bob\t# x", "bob"},
        {"K=a // note", "a"},
        {"K=a\t//note", "a"},
        {"K=http://a/b", "http://a/b"},
        {"K=  \tpadded value \t ", "padded value"},
        {" \tK \t= v", "v"},  // blanks around the key go
        {"K=", ""},
        {"K=   ", ""},
        {"K= #not a comment", "#not a comment"},  // the leading blank goes before the cut
        {"K=a=b", "a=b"},                         // only the first "=" splits
        {"K=a[1]", "a[1]"},                       // a value with brackets is not a section
    };
    for (const CacheCase& c : cases) {
        AccountIniCache cache;
        cache.Parse(std::string("[S]\r\n") + c.line + "\r\n");
        EXPECT_EQ(cache.Get("S", "K"), c.expected) << c.line;
    }
}

// Feeds one text with sound and broken lines and mixed line ends, then looks up what remains. A
// line that is no section header leaves the current section in force, which is why L is found in
// A.
TEST(AccountIniCache, SectionsKeysAndLookups) {
    AccountIniCache cache;
    cache.Parse(
        "K=before any section\n"
        "[A]\n"
        "K=1\n"
        "no equals sign here\n"
        "  =orphan value\n"
        "K=2\n"  // a later duplicate replaces the earlier one
        "][\n"   // not a section: "[" directly follows "]"
        "L=still in A\n"
        "  [ B c ]  trailing\n"  // the name between the first "[" and the last "]" as it stands
        "K=3\r\n"
        "[x]y[z]\n"
        "K=4\n");
    EXPECT_EQ(cache.Get("A", "K"), "2");
    EXPECT_EQ(cache.Get("A", "L"), "still in A");
    EXPECT_EQ(cache.Get(" B c ", "K"), "3");
    EXPECT_EQ(cache.Get("x]y[z", "K"), "4");
    EXPECT_EQ(cache.Get("a", "K"), "");  // exact, case-sensitive look-up
    EXPECT_EQ(cache.Get("A", "k"), "");
    // The value before the first header is dropped, not filed under an empty section name.
    EXPECT_EQ(cache.Get("", "K"), "");
    // The four entries are K and L of A, K of the section with blanks in its name and K of the
    // last section. The duplicate K replaces its predecessor, and the line with an empty key adds
    // nothing.
    EXPECT_EQ(cache.Size(), 4u);
}

TEST(AccountIniCache, OverLongLinesAreCut) {
    AccountIniCache cache;
    std::string value(5000, 'v');
    cache.Parse("[S]\nK=" + value + "\nNext=1\n");
    // The limit applies to the whole line, key included: of 5002 characters 4095 are kept, and the
    // key and "=" take two of them.
    EXPECT_EQ(cache.Get("S", "K").size(), 4095u - 2u);  // "K=" and 4093 characters
    EXPECT_EQ(cache.Get("S", "Next"), "1");
}

TEST(NumberedSection, ThreeDigitsThenThePlainNumber) {
    EXPECT_EQ(NumberedSection("User", 1), "User001");
    EXPECT_EQ(NumberedSection("User", 999), "User999");
    EXPECT_EQ(NumberedSection("User", 1000), "User1000");
    EXPECT_EQ(NumberedSection("Filter", 12), "Filter012");
    EXPECT_EQ(NumberedSection("Time", 12345), "Time12345");
}

// Applies the parser's comment rule to a real load: MaxConn loses its remark before it is
// converted to 3, and "bob#2" keeps its "#" because no blank precedes it.
TEST_F(AccountStoreTest, CommentsInTheFileAreCutOnLoad) {
    dir_.Write("AccInfo.ini",
               "[System]\r\nUserCount=2\r\nAuthModel=1\r\n"
               "[User001]\r\nUserName=bob #the boss\r\nMaxConn=3 // three\r\nEnable=1\r\n"
               "[User002]\r\nUserName=bob#2\r\nMACAddress=00AA\t#mac\r\n");
    std::vector<Account> accounts = Load();
    ASSERT_EQ(accounts.size(), 2u);
    EXPECT_STREQ(accounts[0].UserName, "bob");
    EXPECT_EQ(accounts[0].MaxConn, 3);
    EXPECT_STREQ(accounts[1].UserName, "bob#2");
    EXPECT_STREQ(accounts[1].MACAddress, "00AA");
}

// Puts over-long, malformed and missing entries into one file and checks what each field falls
// back to. The load has to go on past every one of them, so the sound User004 still arrives in
// fourth place.
TEST_F(AccountStoreTest, DamagedSectionsGiveTheMissingValues) {
    std::string longName = Repeat('n', 300);
    // Scrambled at full length, so the cut to 48 characters has to hold for the plain password
    // that comes out of the load.
    std::string longPassword = ScramblePassword(Repeat('p', 60));
    dir_.Write("AccInfo.ini",
               "[System]\nUserCount=4\nWebFilterCount=1\nTimeScheduleCount=1\n"
               "[User001]\nUserName=" +
                   longName + "\nPassword=" + longPassword +
                   "\nMACAddress=00112233445566778899\nIPAddressLow=999.1.1.1\nIPAddressHigh=not an address\n"
                   "MaxConn=12abc\nBandWidth=-\nServiceMask=-2\nWebFilter=+3\nDisableDateTime=" +
                   Repeat('9', 40) +
                   "\n"
                   "garbage line without equals\n"
                   "[User002\n"  // not a section header: its keys still belong to User001
                   "Enable=1\n"
                   // User003 is missing altogether
                   "[User004]\nUserName=last\n"
                   "[Filter001]\nName=" +
                   Repeat('f', 60) + "\nURLFilter=" + Repeat('u', 5000) +
                   "\n"
                   "[Time001]\nName=t\n1=" +
                   Repeat('r', 5000) + "\nMask1=garbage\n");
    std::vector<Account> accounts = Load();
    ASSERT_EQ(accounts.size(), 4u);
    const Account& a = accounts[0];
    EXPECT_EQ(std::string(a.UserName), Repeat('n', 256));
    EXPECT_EQ(std::string(a.Password), Repeat('p', 48));
    EXPECT_EQ(std::string(a.MACAddress), "001122334455667");
    // An address that cannot be parsed becomes all ones, the value inet_addr returns for failure.
    EXPECT_EQ(a.IPAddressLow, 0xFFFFFFFFu);
    EXPECT_EQ(a.IPAddressHigh, 0xFFFFFFFFu);
    // Numbers are read up to the first character that does not fit: "12abc" gives 12 and a lone
    // "-" gives 0. A sign is accepted, and -2 wraps to 0xFFFFFFFE in the unsigned mask.
    EXPECT_EQ(a.MaxConn, 12);
    EXPECT_EQ(a.BandWidth, 0);
    EXPECT_EQ(a.ServiceMask, 0xFFFFFFFEu);
    EXPECT_EQ(a.WebFilter, 3);
    // This 1 comes from the line after the unclosed "[User002". The loop below finds Enable 0 in
    // the second account, so the line was not counted there.
    EXPECT_EQ(a.Enable, 1);
    EXPECT_EQ(std::string(a.DisableDateTime), Repeat('9', 19));

    // Missing numbers read as 0 here, not as the -1 that a new Account carries. The date is
    // checked only by its length because it depends on when the test runs.
    for (int i : {1, 2}) {  // named by the count but missing: never admits
        const Account& m = accounts[static_cast<std::size_t>(i)];
        EXPECT_STREQ(m.UserName, "");
        EXPECT_EQ(m.MaxConn, 0);
        EXPECT_EQ(m.Enable, 0);
        EXPECT_EQ(m.ServiceMask, 0u);
        EXPECT_EQ(m.WebFilter, 0);
        EXPECT_EQ(m.IPAddressLow, 0xFFFFFFFFu);
        EXPECT_EQ(std::strlen(m.DisableDateTime), 19u);  // a new record's current time
    }
    EXPECT_STREQ(accounts[3].UserName, "last");

    // Load() hands back accounts only, so the filters and schedules need a manager of their own.
    AccountManager manager;
    manager.LoadAccounts();
    std::vector<WebFilterRecord> filters;
    manager.GetFilters(filters);
    ASSERT_EQ(filters.size(), 1u);
    EXPECT_EQ(std::string(filters[0].Name), Repeat('f', 48));
    // The value itself keeps 4095 characters. The line cut of AccountIniCache would have left 4085
    // after "URLFilter=", so the two limits are not the same.
    EXPECT_EQ(std::string(filters[0].URLFilter), Repeat('u', 4095));
    EXPECT_EQ(filters[0].EnableSiteFilter, 1);  // defaults of missing keys
    EXPECT_EQ(filters[0].SiteFilterModel, 1);
    std::vector<TimeSchedule> schedules;
    manager.GetSchedules(schedules);
    ASSERT_EQ(schedules.size(), 1u);
    // A day without a key is open around the clock.
    EXPECT_STREQ(schedules[0].Ranges[0], "00:00-24:00");
    EXPECT_LE(std::strlen(schedules[0].Ranges[1]), 4095u);
    EXPECT_EQ(schedules[0].Mask[1], 0u);           // no digits
    EXPECT_EQ(schedules[0].Mask[2], 0xFFFFFFFFu);  // missing: all bits
}

// The counts decide how many records are built, so a damaged one must not lead to a negative or
// enormous size. 99999999999 does not even fit in 32 bits; whatever it converts to, at most 65536
// accounts may result.
TEST_F(AccountStoreTest, CountsThatAreMissingNegativeOrHugeNeverCrash) {
    for (const char* system : {"[System]\n", "[System]\nUserCount=-5\nWebFilterCount=-1\n",
                               "[System]\nUserCount=99999999999\nTimeScheduleCount=2000000000\n",
                               "no sections at all\n\n\n", ""}) {
        dir_.Write("AccInfo.ini", system);
        std::vector<Account> accounts = Load();
        EXPECT_LE(accounts.size(), 65536u) << system;
    }
    dir_.Write("AccInfo.ini", "[System]\nAuthModel=1\n[User001]\nUserName=orphan\n");
    EXPECT_TRUE(Load().empty());  // no count: no accounts
}

// A second load on the same manager replaces the list instead of adding to it: three accounts
// shrink to one, and the first position takes the new name.
TEST_F(AccountStoreTest, ReloadDropsStaleEntriesAndKeepsPositions) {
    dir_.Write("AccInfo.ini",
               "[System]\nUserCount=3\n[User001]\nUserName=a\n[User002]\nUserName=b\n"
               "[User003]\nUserName=c\n");
    AccountManager manager;
    manager.LoadAccounts();
    dir_.Write("AccInfo.ini", "[System]\nUserCount=1\n[User001]\nUserName=z\n");
    manager.LoadAccounts();
    std::vector<Account> accounts;
    manager.GetAccounts(accounts);
    ASSERT_EQ(accounts.size(), 1u);
    EXPECT_STREQ(accounts[0].UserName, "z");
}

// Each value takes one line of the file, so a line break inside a name could start a section of
// its own. What comes back is the part before the break, in a single account.
TEST_F(AccountStoreTest, ValuesCannotForgeLinesOfTheFile) {
    Account a = MakeAccount("eve\r\n[User002]\r\nUserName=mallory");
    AccountManager manager;
    manager.SetAccounts({a});
    ASSERT_EQ(manager.SaveAccounts(), 1);
    std::vector<Account> accounts = Load();
    ASSERT_EQ(accounts.size(), 1u);
    EXPECT_STREQ(accounts[0].UserName, "eve");
}

// Depends on the users of the machine it runs on: the expected numbers come from the same listing
// that the load uses, and the test is skipped when that listing is empty.
TEST_F(AccountStoreTest, SystemUsersComeAndGoWithNTUserAuth) {
    // The members of group "root" are the system users of that group: at least root itself.
    std::vector<std::string> users = ListSystemUsers("root");
    if (users.empty()) GTEST_SKIP() << "no user with a login shell in group root";
    dir_.Write("AccInfo.ini", "[System]\nUserCount=1\n[User001]\nUserName=local\nPassword=\n");
    // Both files must be in place before LoadAccounts, which takes the switch and the group name
    // from this one and the local accounts from the other.
    dir_.Write("Qorvane.ini", "[System]\nNTUserAuth=1\nNTDomain=root\n");
    {
        AccountManager manager;
        manager.LoadAccounts();
        EXPECT_EQ(manager.NTUserAuth, 1);
        EXPECT_STREQ(manager.NTDomain, "root");
        std::vector<Account> accounts;
        manager.GetAccounts(accounts);
        // The local account keeps its first place and the system users follow it, starting with
        // the first one listed.
        ASSERT_EQ(accounts.size(), 1 + users.size());
        const Account& added = accounts[1];
        EXPECT_EQ(added.UserName, users[0]);
        EXPECT_STREQ(added.Password, kSystemPasswordMarker);
        EXPECT_EQ(added.EnableUserPassword, 1);
        EXPECT_EQ(added.IsGroup, 0);
        EXPECT_EQ(added.MaxConn, -1);
        EXPECT_EQ(added.ServiceMask, kAllServices);
        manager.SaveAccounts();  // saved like any other account
    }
    EXPECT_NE(dir_.Read("AccInfo.ini").find("UserName=" + users[0] + "\r\n"), std::string::npos);
    EXPECT_EQ(Load().size(), 1 + users.size());  // no duplicates from the file and the listing

    // An account of the same name in another letter case keeps the user from being added.
    std::string upper = users[0];
    // The cast to unsigned char is needed because toupper is undefined for negative values, which
    // a plain char may hold.
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    dir_.Write("AccInfo.ini", "[System]\nUserCount=1\n[User001]\nUserName=" + upper + "\n");
    // The upper-case account stands in for users[0], so one user fewer is added: 1 + (size - 1) =
    // size.
    EXPECT_EQ(Load().size(), users.size());

    // Switched off: every account with the marker goes.
    dir_.Write("Qorvane.ini", "[System]\nNTUserAuth=0\n");
    AccountManager manager;
    // Two accounts differ in whether their password is the marker, so the load shows that the
    // marker, not the name, decides which one goes.
    std::vector<Account> withMarker = {MakeAccount("keep"), MakeAccount("sysuser")};
    std::strcpy(withMarker[1].Password, kSystemPasswordMarker);
    manager.SetAccounts(withMarker);
    manager.SaveAccounts();
    std::vector<Account> accounts = Load();
    ASSERT_EQ(accounts.size(), 1u);
    EXPECT_STREQ(accounts[0].UserName, "keep");
}

// A save writes to two files. The NT settings belong in the main one, and the last check makes
// sure they are not repeated beside the accounts.
TEST_F(AccountStoreTest, NTSettingsGoToTheMainIniFile) {
    AccountManager manager;
    manager.NTUserAuth = 1;
    std::strcpy(manager.NTDomain, "staff");
    manager.SaveAccounts();
    std::string main = dir_.Read("Qorvane.ini");
    EXPECT_NE(main.find("NTUserAuth=1"), std::string::npos);
    EXPECT_NE(main.find("NTDomain=staff"), std::string::npos);
    EXPECT_EQ(dir_.Read("AccInfo.ini").find("NTUserAuth"), std::string::npos);
}

// Gives the group a distinct value in each right, then checks that a member takes those over but
// keeps its own name, password and address.
TEST_F(AccountStoreTest, ApplyGroupToMembersCopiesTheGroupRightsOnly) {
    Account group = MakeAccount("Staff");
    group.IsGroup = 1;
    group.MaxConn = 4;
    group.BandWidth = 1000;
    group.TimeSchedule = 2;
    group.WebFilter = 1;
    group.ServiceMask = 2;
    group.Enable = 0;
    Account member = MakeAccount("m1");
    member.BelongsGroup = 1;
    std::strcpy(member.BelongsGroupName, "sTaFf");  // without regard to case
    std::strcpy(member.Password, "own");
    member.IPAddressLow = 42;
    Account notMember = MakeAccount("m2");
    std::strcpy(notMember.BelongsGroupName, "Staff");  // BelongsGroup 0
    Account subGroup = MakeAccount("g2");
    subGroup.IsGroup = 1;
    subGroup.BelongsGroup = 1;
    std::strcpy(subGroup.BelongsGroupName, "Staff");

    AccountManager manager;
    // The positions matter from here on: the group is at index 1, the member at 0, and the two
    // accounts that must stay as they are at 2 and 3.
    manager.SetAccounts({member, group, notMember, subGroup});
    manager.ApplyGroupToMembers(1);
    manager.ApplyGroupToMembers(-1);  // out of range: nothing
    // The list has four entries, so 4 is the first index past its end.
    manager.ApplyGroupToMembers(4);
    std::vector<Account> out;
    manager.GetAccounts(out);
    ASSERT_EQ(out.size(), 4u);
    EXPECT_EQ(out[0].MaxConn, 4);
    EXPECT_EQ(out[0].BandWidth, 1000);
    EXPECT_EQ(out[0].TimeSchedule, 2);
    EXPECT_EQ(out[0].WebFilter, 1);
    EXPECT_EQ(out[0].ServiceMask, 2u);
    EXPECT_EQ(out[0].Enable, 0);
    EXPECT_STREQ(out[0].UserName, "m1");
    EXPECT_STREQ(out[0].Password, "own");
    EXPECT_EQ(out[0].IPAddressLow, 42u);
    EXPECT_EQ(out[2].MaxConn, -1);
    // A group is not treated as a member even when it names another group, so rights do not pass
    // down through nested groups.
    EXPECT_EQ(out[3].MaxConn, -1);

    // A plain user that members name as their group hands nothing on.
    Account boss = MakeAccount("Boss");
    boss.MaxConn = 9;
    Account follower = MakeAccount("f1");
    follower.BelongsGroup = 1;
    std::strcpy(follower.BelongsGroupName, "Boss");
    manager.SetAccounts({boss, follower});
    manager.ApplyGroupToMembers(0);
    // The vector still holds the four earlier records, and index 1 was the group with MaxConn 4.
    // The check below therefore also relies on GetAccounts replacing the old contents.
    manager.GetAccounts(out);
    EXPECT_EQ(out[1].MaxConn, -1);
}

// Runs name and password pairs against a user, a group and a system account. Null pointers are
// among them and must give a plain refusal, not a crash.
TEST_F(AccountStoreTest, CheckAdminLogin) {
    Account user = MakeAccount("Carol");
    std::strcpy(user.Password, "s3cret");
    Account group = MakeAccount("admins");
    group.IsGroup = 1;
    std::strcpy(group.Password, "grouppw");
    Account system = MakeAccount("sys");
    std::strcpy(system.Password, kSystemPasswordMarker);
    AccountManager manager;
    manager.SetAccounts({user, group, system});

    struct Case {
        const char* name;
        const char* password;
        bool ok;
    } cases[] = {
        {"Carol", "s3cret", true},
        {"cAROL", "s3cret", true},   // name without regard to case
        {"Carol", "S3CRET", false},  // password exactly
        {"Carol", "s3cre", false},
        {"Carol", "", false},
        {"admins", "grouppw", false},           // groups never log in
        {"sys", kSystemPasswordMarker, false},  // the marker never matches literally
        {"nobody", "", false},
        {nullptr, "s3cret", false},
        {"Carol", nullptr, false},
    };
    // Null is replaced by a text in the message, because streaming a null char pointer is
    // undefined.
    for (const Case& c : cases)
        EXPECT_EQ(manager.CheckAdminLogin(c.name, c.password), c.ok)
            << (c.name ? c.name : "(null)") << " / " << (c.password ? c.password : "(null)");
}

// Fills two fields to their last byte and expects the stored copy to end one byte earlier. Without
// that terminator, strlen and every other string function would read on into the next field.
TEST_F(AccountStoreTest, SetCutsTextsThatFillTheirField) {
    Account a;
    std::memset(a.UserName, 'x', sizeof a.UserName);  // no NUL
    std::memset(a.Password, 'y', sizeof a.Password);
    AccountManager manager;
    manager.SetAccounts({a});
    std::vector<Account> out;
    manager.GetAccounts(out);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(std::strlen(out[0].UserName), sizeof a.UserName - 1);
    EXPECT_EQ(std::strlen(out[0].Password), sizeof a.Password - 1);
}

// SiteFilter may hold either a list or the path of a file with one site per line. From a file,
// each site ends in exactly one ";": one already there is not doubled, the blank line is skipped,
// and the last line counts without a line end.
TEST_F(AccountStoreTest, SiteListsFromFiles) {
    dir_.Write("sites.txt", "a.test\r\nb.test;\r\n\r\nc.test:8080;\nlast.test");
    WebFilterRecord f;
    std::snprintf(f.SiteFilter, sizeof f.SiteFilter, "%s", dir_.File("sites.txt").c_str());
    EXPECT_EQ(BuildSiteList(f), "a.test;b.test;c.test:8080;last.test;");

    // Text used directly is returned unchanged, so no ";" is added at its end as happens for a
    // file.
    std::strcpy(f.SiteFilter, "*.x.test;*.y.test");  // names no file: the text itself
    EXPECT_EQ(BuildSiteList(f), "*.x.test;*.y.test");
    std::strcpy(f.SiteFilter, "");
    EXPECT_EQ(BuildSiteList(f), "");
    // A directory exists under this name but cannot be read as a list, so the path is returned as
    // if it were the text.
    std::snprintf(f.SiteFilter, sizeof f.SiteFilter, "%s", dir_.Path().c_str());  // a directory
    EXPECT_EQ(BuildSiteList(f), dir_.Path());
}

}  // namespace
