// The account changes that a POST to the account page asks for, on a working copy.
#include "web/account_action.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

Account Named(const char* name, const char* password = "pw") {
    Account a;
    std::snprintf(a.UserName, sizeof a.UserName, "%s", name);
    std::snprintf(a.Password, sizeof a.Password, "%s", password);
    std::snprintf(a.DisableDateTime, sizeof a.DisableDateTime, "%s", "2030-01-01 00:00:00");
    a.Enable = 1;
    a.EnableIPAddress = 1;
    a.IPAddressLow = a.IPAddressHigh = inet_addr("10.0.0.7");
    return a;
}

std::tm Now() {
    std::tm t{};
    t.tm_year = 2026 - 1900;
    t.tm_mon = 5;
    t.tm_mday = 7;
    t.tm_hour = 8;
    t.tm_min = 9;
    t.tm_sec = 10;
    return t;
}

struct ActionFixture : ::testing::Test {
    std::vector<Account> accounts{Named("alice"), Named("bob")};

    ActionResult Admin(const std::string& body) { return ApplyAccountAction(body, true, "admin", accounts, Now()); }
    ActionResult User(const std::string& login, const std::string& body) {
        return ApplyAccountAction(body, false, login, accounts, Now());
    }
};

TEST_F(ActionFixture, EditAppliesEveryFieldAndClearsAbsentCheckboxes) {
    ActionResult r = Admin(
        "userid=ALICE&edit=1&username=Alice+Smith&password=n%40w&macaddress=00-aa-bb-cc-dd-ee&connection=3"
        "&bandwidth=-1&autodisable=on&disabledate=2031-2-3&disabletime=4:05&ipaddress=192.168.0.1-192.168.0.9"
        "&usemacaddress=1");
    ASSERT_EQ(r.outcome, ActionOutcome::kSaveAccounts);
    const Account& a = accounts[0];
    EXPECT_STREQ(a.UserName, "Alice Smith");
    EXPECT_STREQ(a.Password, "n@w");
    EXPECT_STREQ(a.MACAddress, "00aabbccddee");
    EXPECT_EQ(a.MaxConn, 3);
    EXPECT_EQ(a.BandWidth, -1);
    EXPECT_STREQ(a.DisableDateTime, "2031-02-03 04:05:00");
    EXPECT_EQ(a.IPAddressLow, inet_addr("192.168.0.1"));
    EXPECT_EQ(a.IPAddressHigh, inet_addr("192.168.0.9"));
    EXPECT_EQ(a.AutoDisable, 1);
    EXPECT_EQ(a.EnableMACAddress, 1);
    EXPECT_EQ(a.Enable, 0);  // checkbox left out
    EXPECT_EQ(a.EnableIPAddress, 0);
    EXPECT_EQ(a.EnableUserPassword, 0);
}

TEST_F(ActionFixture, EditWithEmptyPasswordKeepsItAndSingleAddressSetsBothEnds) {
    ASSERT_EQ(Admin("userid=bob&edit=1&password=&enable=1&ipaddress=10.1.2.3").outcome, ActionOutcome::kSaveAccounts);
    EXPECT_STREQ(accounts[1].Password, "pw");
    EXPECT_EQ(accounts[1].Enable, 1);
    EXPECT_EQ(accounts[1].IPAddressLow, inet_addr("10.1.2.3"));
    EXPECT_EQ(accounts[1].IPAddressHigh, inet_addr("10.1.2.3"));
}

TEST_F(ActionFixture, AddAppendsANewAccountWithDefaults) {
    ASSERT_EQ(Admin("add=1&username=carol&password=c&enable=1").outcome, ActionOutcome::kSaveAccounts);
    ASSERT_EQ(accounts.size(), 3u);
    const Account& c = accounts[2];
    EXPECT_STREQ(c.UserName, "carol");
    EXPECT_STREQ(c.Password, "c");
    EXPECT_EQ(c.Enable, 1);
    EXPECT_EQ(c.ServiceMask, 254u);
    EXPECT_EQ(c.MaxConn, -1);
    EXPECT_EQ(c.WebFilter, -1);
    EXPECT_STREQ(c.DisableDateTime, "2026-06-07 08:09:10");
}

TEST_F(ActionFixture, DeleteAndTheActionsThatChangeNothing) {
    EXPECT_EQ(Admin("userid=nobody&delete=1").outcome, ActionOutcome::kRedirect);
    EXPECT_EQ(Admin("userid=alice&edit=").outcome, ActionOutcome::kRedirect);
    EXPECT_EQ(Admin("userid=nobody&edit=1&username=x").outcome, ActionOutcome::kRedirect);
    EXPECT_EQ(Admin("").outcome, ActionOutcome::kRedirect);
    EXPECT_EQ(Admin("refresh=1&delete=1&userid=alice").outcome, ActionOutcome::kRefresh);
    EXPECT_EQ(Admin("logout=&userid=alice").outcome, ActionOutcome::kLogout);
    EXPECT_EQ(accounts.size(), 2u);
    EXPECT_EQ(Admin("userid=Alice&delete=1").outcome, ActionOutcome::kSaveAccounts);
    ASSERT_EQ(accounts.size(), 1u);
    EXPECT_STREQ(accounts[0].UserName, "bob");
}

TEST_F(ActionFixture, AdminPassword) {
    ActionResult r = Admin("changeadminpassword=1&adminpassword=new+one");
    EXPECT_EQ(r.outcome, ActionOutcome::kSaveAdminPassword);
    EXPECT_EQ(r.adminPassword, "new one");
    EXPECT_EQ(Admin("changeadminpassword=1&adminpassword=").outcome, ActionOutcome::kRedirect);
    EXPECT_EQ(Admin("changeadminpassword=1&adminpassword=" + std::string(1024, 'x')).outcome,
              ActionOutcome::kBadInput);
    EXPECT_EQ(Admin("changeadminpassword=1&adminpassword=" + std::string(1023, 'x')).outcome,
              ActionOutcome::kSaveAdminPassword);
    // An account holder cannot change it.
    EXPECT_EQ(User("alice", "changeadminpassword=1&adminpassword=x").outcome, ActionOutcome::kRedirect);
}

TEST_F(ActionFixture, AnAccountHolderChangesOnlyTheirOwnPassword) {
    EXPECT_EQ(User("alice", "userid=bob&edit=1&password=stolen").outcome, ActionOutcome::kRedirect);
    EXPECT_EQ(User("alice", "userid=alice&delete=1").outcome, ActionOutcome::kRedirect);
    EXPECT_EQ(User("alice", "userid=alice&edit=1&password=").outcome, ActionOutcome::kRedirect);
    EXPECT_EQ(User("alice", "userid=alice&add=1&username=mallory").outcome, ActionOutcome::kRedirect);
    EXPECT_EQ(accounts.size(), 2u);
    EXPECT_STREQ(accounts[1].Password, "pw");
    ASSERT_EQ(User("Alice", "userid=alice&edit=1&password=mine&enable=&username=zed&connection=99").outcome,
              ActionOutcome::kSaveAccounts);
    EXPECT_STREQ(accounts[0].Password, "mine");
    EXPECT_STREQ(accounts[0].UserName, "alice");  // nothing else changes
    EXPECT_EQ(accounts[0].MaxConn, -1);
    EXPECT_EQ(accounts[0].Enable, 1);
}

// A refused value leaves the whole account as it was.
TEST_F(ActionFixture, FieldLimitsAndBadValues) {
    struct Case {
        std::string fields;
        std::string field;
    } cases[] = {
        {"username=" + std::string(257, 'u'), "username"},
        {"username=", "username"},
        {"username=bob", "username"},  // another account's name
        {"username=BOB", "username"},
        {"username=a%0D%0AIsGroup=1", "username"},
        {"username=+lead", "username"},
        {"username=x+%23note", "username"},
        {"username=a[b]", "username"},
        {"password=" + std::string(49, 'p'), "password"},
        {"password=a%00b", "password"},
        {"macaddress=00112233445", "macaddress"},
        {"macaddress=0011223344556", "macaddress"},
        {"macaddress=00112233445g", "macaddress"},
        {"connection=abc", "connection"},
        {"connection=", "connection"},
        {"connection=-2", "connection"},
        {"bandwidth=99999999999", "bandwidth"},
        {"disabledate=2030-02-30", "disabledate"},
        {"disabledate=tomorrow", "disabledate"},
        {"disabledate=2030-1-1-1", "disabledate"},
        {"disabledate=2030-01-01&disabletime=24:00:00", "disabletime"},
        {"disabledate=2030-01-01&disabletime=12:xx", "disabletime"},
        {"ipaddress=10.0.0", "ipaddress"},
        {"ipaddress=10.0.0.x", "ipaddress"},
        {"ipaddress=10.0.0.1-", "ipaddress"},
        {"ipaddress=10.0.0.9-10.0.0.1", "ipaddress"},
        {"ipaddress=10.0.0.1-10.0.0.2-10.0.0.3", "ipaddress"},
    };
    const std::vector<Account> before = accounts;
    for (const Case& c : cases) {
        ActionResult r = Admin("userid=alice&edit=1&enable=1&" + c.fields);
        EXPECT_EQ(r.outcome, ActionOutcome::kBadInput) << c.fields;
        EXPECT_EQ(r.field, c.field) << c.fields;
        EXPECT_FALSE(r.problem.empty());
        EXPECT_EQ(std::memcmp(&accounts[0], &before[0], sizeof(Account)), 0) << c.fields;
    }
    EXPECT_EQ(Admin("add=1&password=x").outcome, ActionOutcome::kBadInput);  // a new account needs a name
    EXPECT_EQ(Admin("add=1&username=Alice").outcome, ActionOutcome::kBadInput);
    EXPECT_EQ(accounts.size(), 2u);
    EXPECT_EQ(User("alice", "userid=alice&edit=1&password=" + std::string(49, 'p')).outcome,
              ActionOutcome::kBadInput);
}

TEST_F(ActionFixture, ValuesAtTheirLimitsAreTaken) {
    const std::string name(256, 'n'), password(48, 'p');
    ASSERT_EQ(Admin("userid=alice&edit=1&username=" + name + "&password=" + password +
                    "&macaddress=00:11:22:33:44:55&connection=2147483647&disabledate=2028-02-29")
                  .outcome,
              ActionOutcome::kSaveAccounts);
    EXPECT_EQ(std::string(accounts[0].UserName), name);
    EXPECT_EQ(std::string(accounts[0].Password), password);
    EXPECT_STREQ(accounts[0].MACAddress, "001122334455");
    EXPECT_EQ(accounts[0].MaxConn, 2147483647);
    EXPECT_STREQ(accounts[0].DisableDateTime, "2028-02-29 00:00:00");
    // Renaming to the same name in another case is no clash with itself.
    EXPECT_EQ(Admin("userid=bob&edit=1&username=BOB").outcome, ActionOutcome::kSaveAccounts);
    EXPECT_STREQ(accounts[1].UserName, "BOB");
}

}  // namespace
