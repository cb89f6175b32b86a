// The account list page: template pieces, every row variable, escaping, totals, who sees what.
#include "web/admin_page.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

namespace {

class FixedFigures : public AccountFigures {
  public:
    std::map<std::string, int> active;
    std::map<std::string, int64_t> moved;
    int asked = 0;
    int ActiveConnections(const char* name) override { return active[name]; }
    int64_t TakeTrafficDelta(const char* name) override {
        ++asked;
        return moved[name];
    }
};

Account MakeAccount(const char* name, const char* low, const char* high) {
    Account a;
    std::snprintf(a.UserName, sizeof a.UserName, "%s", name);
    std::snprintf(a.Password, sizeof a.Password, "%s", "secret-pw");
    std::snprintf(a.DisableDateTime, sizeof a.DisableDateTime, "%s", "2031-02-03 04:05:06");
    a.IPAddressLow = inet_addr(low);
    a.IPAddressHigh = inet_addr(high);
    return a;
}

std::tm Noon() {
    std::tm t{};
    t.tm_year = 2026 - 1900;
    t.tm_mon = 11;
    t.tm_mday = 21;
    t.tm_hour = 12;
    t.tm_min = 3;
    t.tm_sec = 9;
    return t;
}

struct PageFixture : ::testing::Test {
    std::vector<Account> accounts;
    std::vector<WebFilterRecord> filters{1};
    std::vector<TimeSchedule> schedules{1};
    FixedFigures figures;

    void SetUp() override {
        std::snprintf(filters[0].Name, sizeof filters[0].Name, "%s", "Kids <safe>");
        std::snprintf(schedules[0].Name, sizeof schedules[0].Name, "%s", "Office");
        Account a = MakeAccount("alice", "192.168.1.10", "192.168.1.10");
        a.ServiceMask = 2 | 8 | 64;
        a.EnableUserPassword = 1;
        a.MaxConn = 4;
        a.BandWidth = 5000;
        a.WebFilter = 0;
        a.TimeSchedule = 0;
        std::snprintf(a.MACAddress, sizeof a.MACAddress, "%s", "00AABBCCDDEE");
        Account b = MakeAccount("<b onclick=\"x\">bob&co</b>", "10.0.0.1", "10.0.0.9");
        b.Enable = 0;
        b.AutoDisable = 1;
        b.EnableIPAddress = 1;
        b.IsGroup = 1;
        b.MaxConn = -1;
        Account c = MakeAccount("carol", "10.0.0.5", "10.0.0.5");
        c.BelongsGroup = 1;
        std::snprintf(c.BelongsGroupName, sizeof c.BelongsGroupName, "%s", "staff's");
        c.MaxConn = 10;
        c.EnableMACAddress = 1;
        accounts = {a, b, c};
        figures.active = {{"alice", 2}, {"carol", 3}};
        figures.moved = {{"alice", 1000}, {"carol", 24}};
    }

    std::string Render(const std::string& tpl, bool admin, const char* login = "") {
        AccountPageView view{accounts, filters, schedules, admin, login, Noon(), figures};
        std::string page;
        EXPECT_TRUE(RenderAccountPage(tpl, view, page));
        return page;
    }
};

TEST_F(PageFixture, EveryRowVariable) {
    const std::string row =
        "$username|$userid|[$password]|$ipaddress|$macaddress|$enablewww$enablemail$enabletelnet$enabledial"
        "$enableftp$enablesocks$enableothers|$usepassword$useipaddress$usemacaddress$autodisable$enable|"
        "[$checkusepassword][$checkuseipaddress][$checkusemacaddress][$checkautodisable][$checkenable]|"
        "$isgroup$belongsgroup|$belongsgroupname|$webfiltername|$timeschedulename|$connection|$bandwidth|"
        "$disabledate|$disabletime|$activeconn|$curbandwidth\n";
    std::string page = Render("H<!-- body -->" + row + "<!-- tail -->T", true);
    std::istringstream lines(page.substr(page.find("-->") + 3));
    std::string first, second, third;
    std::getline(lines, first);
    std::getline(lines, second);
    std::getline(lines, third);
    EXPECT_EQ(first,
              "alice|alice|[]|192.168.1.10|00AABBCCDDEE|1010010|10001|[checked][][][][checked]|00||"
              "Kids &lt;safe&gt;|Office|4|5000|2031-02-03|04:05:06|2|1000");
    EXPECT_EQ(second,
              "&lt;b onclick=&quot;x&quot;&gt;bob&amp;co&lt;/b&gt;|&lt;b onclick=&quot;x&quot;&gt;bob&amp;co&lt;/b&gt;"
              "|[]|10.0.0.1-10.0.0.9||1111111|01010|[][checked][][checked][]|10||&nbsp;|&nbsp;|-1|-1|"
              "2031-02-03|04:05:06|0|0");
    EXPECT_EQ(third,
              "carol|carol|[]|10.0.0.5||1111111|00101|[][][checked][][checked]|01|staff&#39;s|&nbsp;|&nbsp;|10|-1|"
              "2031-02-03|04:05:06|3|24");
    EXPECT_EQ(page.find("secret-pw"), std::string::npos);
}

TEST_F(PageFixture, PageVariablesAndTotals) {
    const std::string tpl =
        "<h>$disabledate $disabletime $totaluser<!-- body -->[$username]<!-- tail -->"
        "$totalactiveconn/$totalactiveuser/$totaluser/$totalconn/$totalbandwidth/($adminpassword)/"
        "$disabledate $disabletime";
    // In the head only the date and time are page variables.
    EXPECT_EQ(Render(tpl, true),
              "<h>2026-12-21 12:03:09 $totaluser<!-- body -->[alice][&lt;b onclick=&quot;x&quot;&gt;bob&amp;co&lt;/b&gt;]"
              "[carol]<!-- tail -->5/2/3/14/1024/()/2026-12-21 12:03:09");
}

TEST_F(PageFixture, AnAccountHolderSeesOnlyTheirRowButTheWholeCount) {
    const std::string tpl = "<!-- body -->[$username $activeconn]<!-- tail -->$totaluser $totalactiveconn $totalconn";
    EXPECT_EQ(Render(tpl, false, "CAROL"), "<!-- body -->[carol 3]<!-- tail -->3 3 10");
    EXPECT_EQ(figures.asked, 1);  // only the shown row resets its traffic mark
    EXPECT_EQ(Render(tpl, false, "nobody"), "<!-- body --><!-- tail -->3 0 0");
}

TEST_F(PageFixture, LongestVariableNameWinsAndUnknownDollarsStay) {
    const std::string tpl = "<!-- body -->$enable,$enablewww,$belongsgroupname.,$usd 5$,$$username<!-- tail -->";
    accounts.resize(1);
    EXPECT_EQ(Render(tpl, true), "<!-- body -->1,1,.,$usd 5$,$alice<!-- tail -->");
}

TEST(SplitPageTemplateTest, Markers) {
    PageTemplate t;
    ASSERT_TRUE(SplitPageTemplate("a<!-- body -->b<!-- tail -->c", t));
    EXPECT_EQ(t.head, "a<!-- body -->");
    EXPECT_EQ(t.row, "b");
    EXPECT_EQ(t.tail, "<!-- tail -->c");
    EXPECT_FALSE(SplitPageTemplate("a<!-- body -->b", t));
    EXPECT_FALSE(SplitPageTemplate("a<!-- tail -->b<!-- body -->c", t));
    EXPECT_FALSE(SplitPageTemplate("", t));
}

// The shipped templates have both markers, and between them they use every variable.
TEST(ShippedTemplatesTest, MarkersAndVariables) {
    const char* rowVariables[] = {
        "username", "userid", "password", "ipaddress", "macaddress", "enablewww", "enablemail", "enabletelnet",
        "enabledial", "enableftp", "enablesocks", "enableothers", "usepassword", "useipaddress", "usemacaddress",
        "autodisable", "enable", "checkusepassword", "checkuseipaddress", "checkusemacaddress", "checkautodisable",
        "checkenable", "isgroup", "belongsgroup", "belongsgroupname", "webfiltername", "timeschedulename",
        "connection", "bandwidth", "disabledate", "disabletime", "activeconn", "curbandwidth"};
    const char* tailVariables[] = {"totalactiveconn", "totalactiveuser", "totaluser", "totalconn", "totalbandwidth",
                                   "adminpassword", "disabledate", "disabletime"};
    for (const char* lang : {"en", "cn"}) {
        std::ifstream in(std::string(QORVANE_SOURCE_DIR) + "/data/web/" + lang + "_acclistadmin.htm");
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        PageTemplate t;
        ASSERT_TRUE(SplitPageTemplate(text, t)) << lang;
        for (const char* v : rowVariables)
            EXPECT_NE(std::string(t.row).find(std::string("$") + v), std::string::npos) << lang << " $" << v;
        for (const char* v : tailVariables)
            EXPECT_NE(std::string(t.tail).find(std::string("$") + v), std::string::npos) << lang << " $" << v;
        std::ifstream user(std::string(QORVANE_SOURCE_DIR) + "/data/web/" + lang + "_acclistuser.htm");
        std::string userText((std::istreambuf_iterator<char>(user)), std::istreambuf_iterator<char>());
        ASSERT_TRUE(SplitPageTemplate(userText, t)) << lang;
        EXPECT_EQ(text.find("<script"), std::string::npos);
        EXPECT_EQ(userText.find("<script"), std::string::npos);
    }
}

}  // namespace
