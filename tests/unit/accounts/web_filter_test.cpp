// The site, URL and content filters of an admitted client's account, with the notice read
// from the client's end of a real socket pair.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

#include "accounts/account_manager.h"
#include "platform/program_dir.h"
#include "runtime/listening_service.h"
#include "support/test_support.h"

namespace {

using testing_support::SocketPair;
using testing_support::TempDir;

// A service that counts as running, of the kind the test needs.
class FilterTestService : public ListeningService {
  public:
    // Nothing calls Start(), so the running flag is set by hand. The kind matters because permit
    // mode treats web and SOCKS clients differently.
    explicit FilterTestService(int kind) : kind_(kind) { running.store(1); }
    ~FilterTestService() override { running.store(0); }
    void HandleConnection(JobSlot&) override {}
    int ServiceKind() const override { return kind_; }

  private:
    int kind_;
};

// Everything the client end receives within a short time (the notice is sent before the call
// returns, so it is all there).
std::string Received(int fd) {
    std::string out;
    char buffer[4096];
    for (int round = 0; round < 20; ++round) {
        pollfd p{fd, POLLIN, 0};
        // The first round waits up to 500 ms for the notice, later ones 50 ms for more of it. An
        // empty result therefore costs the full half second.
        if (poll(&p, 1, round == 0 ? 500 : 50) <= 0) break;
        ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        // A closed or failed socket ends the reading, and what has arrived so far is still
        // returned.
        if (n <= 0) break;
        out.append(buffer, static_cast<std::size_t>(n));
    }
    return out;
}

// True only for an open socket with no input: a closed peer makes recv return 0, which counts as
// false. A waiting byte is taken off the socket, so this is no way to peek before reading.
bool NothingWaiting(int fd) {
    char c;
    return recv(fd, &c, 1, MSG_DONTWAIT) < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
}

class WebFilterTest : public ::testing::Test {
  protected:
    void SetUp() override {
        savedDir_ = ProgramDirectory();
        SetProgramDirectory(dir_.Path());
    }
    void TearDown() override { SetProgramDirectory(savedDir_); }

    // One account "Kid" for 127.0.0.1 with filter index filterIndex, the filter list, and a
    // session for the pair's client; returns the slot.
    void Admit(const WebFilterRecord& filter, int kind = kKindWww, int filterIndex = 0) {
        // On a repeated call this destroys the previous service while slot_.service still points
        // to it, until it is set again below. Tests that admit twice end the old session first.
        service_ = std::make_unique<FilterTestService>(kind);
        Account kid;
        std::strcpy(kid.UserName, "Kid");
        kid.EnableIPAddress = 1;
        kid.IPAddressLow = kid.IPAddressHigh = htonl(INADDR_LOOPBACK);
        // An index into the list given to SetFilters, which holds one record here: 0 names it,
        // while -1 and 5 do not.
        kid.WebFilter = filterIndex;
        manager_.AuthModel = 1;
        manager_.SetAccounts({kid});
        manager_.SetFilters({filter});
        slot_.state.store(kSlotRunning);
        slot_.socket.store(pair_.accepted);
        socklen_t length = sizeof slot_.clientAddress;
        getpeername(pair_.accepted, reinterpret_cast<sockaddr*>(&slot_.clientAddress), &length);
        slot_.service = service_.get();
        // A failed ASSERT leaves only this helper; the calling test goes on.
        ASSERT_EQ(manager_.Admit(nullptr, nullptr, slot_, 0), 1);
    }
    void TearDownSession() { manager_.EndSession(slot_); }

    TempDir dir_;
    std::string savedDir_;
    AccountManager manager_;
    // Members are destroyed in reverse order, so manager_ outlives the service, the sockets and
    // the slot.
    std::unique_ptr<FilterTestService> service_;
    SocketPair pair_;
    JobSlot slot_;
};

// EnableSiteFilter is not set here: the tests rely on a new record having it switched on.
WebFilterRecord SiteFilter(int model, const char* sites) {
    WebFilterRecord f;
    std::strcpy(f.Name, "school");
    f.SiteFilterModel = model;
    // Cuts an over-long list to the field and ends it with a NUL; the "%s" keeps a '%' in the list
    // plain text.
    std::snprintf(f.SiteFilter, sizeof f.SiteFilter, "%s", sites);
    return f;
}

// With kPermit only listed sites pass, with kDisable listed sites are blocked.
constexpr int kPermit = 0, kDisable = 1;

TEST_F(WebFilterTest, DisableModeBlocksTheListedDomainOnAnyPort) {
    Admit(SiteFilter(kDisable, "intranet.test:80;*.games.test"));
    // The request the client already sent is read and thrown away before the notice.
    ASSERT_GT(send(pair_.connected, "CONNECT www.games.test:443 HTTP/1.0\r\n\r\n", 39, 0), 0);
    // The item names no port, so it counts for any port and appears in the notice as
    // "*.games.test:*".
    EXPECT_EQ(manager_.CheckSiteFilter(slot_, "www.games.test", 443, "http://x.test/"), 1);
    EXPECT_EQ(
        Received(pair_.connected),
        "<pre>\r\nThe site is blocked by web site filter.\r\nAccount Name: Kid\r\nSite: "
        "www.games.test:443\r\n"
        "Referer: http://x.test/\r\nFilter Name: school\r\nFilter Type: Disable\r\nFilter: *.games.test:*\r\n"
        "</pre>");
    // The pending request has been read. Closing a socket with unread input can make TCP send a
    // reset, which may cost the client the notice.
    EXPECT_TRUE(NothingWaiting(pair_.accepted));

    EXPECT_EQ(manager_.CheckSiteFilter(slot_, "games.test", 443, ""), 0);  // "*." needs a subdomain
    // An item with a port blocks that port only: 8080 passes, while 80 is blocked below, whatever
    // the case of the host name.
    EXPECT_EQ(manager_.CheckSiteFilter(slot_, "intranet.test", 8080, ""), 0);
    EXPECT_EQ(manager_.CheckSiteFilter(slot_, "INTRANET.test", 80, ""), 1);
    // The referer plays no part in this mode.
    EXPECT_EQ(manager_.CheckSiteFilter(slot_, "news.test", 80, "http://www.games.test/"), 0);
    Received(pair_.connected);
}

TEST_F(WebFilterTest, PermitModeAllowsListedSitesAndTheirReferrals) {
    Admit(SiteFilter(kPermit, "intranet.test:80"));
    EXPECT_EQ(manager_.CheckSiteFilter(slot_, "intranet.test", 80, ""), 0);
    // An unlisted site passes when its referer is a listed one. A referer without a port counts as
    // port 80 and matches "intranet.test:80"; with 8080 it does not.
    EXPECT_EQ(manager_.CheckSiteFilter(slot_, "cdn.test", 80, "http://intranet.test/index.html"), 0);
    EXPECT_EQ(manager_.CheckSiteFilter(slot_, "cdn.test", 80, "http://intranet.test:8080/"), 1);
    // Takes the first notice off the socket, so that the comparison below sees only the second
    // one.
    Received(pair_.connected);
    EXPECT_EQ(manager_.CheckSiteFilter(slot_, "cdn.test", 80, ""), 1);
    EXPECT_EQ(
        Received(pair_.connected),
        "<pre>\r\nThe site is blocked by web site filter.\r\nAccount Name: Kid\r\nSite: cdn.test:80\r\n"
        "Referer: \r\nFilter Name: school\r\nFilter Type: Permit\r\nFilter: intranet.test:80\r\n</pre>");
}

// The same unlisted host passes on port 22 and is blocked on port 80, so for SOCKS the permit list
// does not govern every port.
TEST_F(WebFilterTest, PermitModeLeavesSocksToOtherPortsAlone) {
    Admit(SiteFilter(kPermit, "intranet.test:80"), kKindSocks);
    EXPECT_EQ(manager_.CheckSiteFilter(slot_, "anywhere.test", 22, ""), 0);
    EXPECT_EQ(manager_.CheckSiteFilter(slot_, "anywhere.test", 80, ""), 1);
    EXPECT_NE(Received(pair_.connected).find("Filter Type: Permit"), std::string::npos);
}

TEST_F(WebFilterTest, SiteListFromAFileAndTheSiteFilterSwitch) {
    // Mixes the separators on purpose: "\r\n", an empty line, ";" and a bare "\n". Both items must
    // come out whole.
    dir_.Write("sites.txt", "*.ads.test\r\n\r\ntracker.test:443;\n");
    // The list field holds a path here, and the items are read from that file.
    WebFilterRecord f = SiteFilter(kDisable, dir_.File("sites.txt").c_str());
    Admit(f);
    EXPECT_EQ(manager_.CheckSiteFilter(slot_, "x.ads.test", 80, ""), 1);
    EXPECT_NE(Received(pair_.connected).find("Filter: *.ads.test:*\r\n"), std::string::npos);
    EXPECT_EQ(manager_.CheckSiteFilter(slot_, "tracker.test", 443, ""), 1);
    EXPECT_EQ(manager_.CheckSiteFilter(slot_, "tracker.test", 80, ""), 0);
    Received(pair_.connected);

    f.EnableSiteFilter = 0;
    // The session stays open: the new list applies from the next check, without another admission.
    manager_.SetFilters({f});
    EXPECT_EQ(manager_.CheckSiteFilter(slot_, "x.ads.test", 80, ""), 0);
}

TEST_F(WebFilterTest, UrlItemsGetTheirStars) {
    WebFilterRecord f;
    std::strcpy(f.Name, "downloads");
    f.EnableSiteFilter = 0;
    f.EnableURLFilter = 1;
    std::strcpy(f.URLFilter, ".exe;http://ads.test/");
    Admit(f);
    EXPECT_EQ(manager_.CheckUrlFilter(slot_, "http://files.test/setup.EXE?x=1"), 1);
    EXPECT_EQ(Received(pair_.connected),
              "<pre>\r\nThe site is blocked by web URL filter.\r\nAccount Name: Kid\r\n"
              "URL: http://files.test/setup.EXE?x=1\r\nFilter Name: downloads\r\nFilter: *.exe*\r\n</pre>");
    EXPECT_EQ(manager_.CheckUrlFilter(slot_, "http://ads.test/banner.gif"), 1);
    EXPECT_NE(Received(pair_.connected).find("Filter: http://ads.test/*\r\n"), std::string::npos);
    // An item with "//" must begin the URL.
    EXPECT_EQ(manager_.CheckUrlFilter(slot_, "http://mirror.test/?u=http://ads.test/"), 0);
    EXPECT_EQ(manager_.CheckUrlFilter(slot_, "http://files.test/readme.txt"), 0);
}

// Empty items name no URL: "", a trailing ";" or ";;" must not become a pattern that blocks all.
TEST_F(WebFilterTest, EmptyUrlItemsBlockNothing) {
    struct Case {
        const char* list;
        const char* url;
        int blocked;
    };
    // An empty item given stars like ".exe" would become "**" and match every URL. The last two
    // rows show that the items next to empty ones still work.
    const Case cases[] = {
        {"", "http://files.test/readme.txt", 0},
        {";", "http://files.test/readme.txt", 0},
        {".exe;", "http://files.test/readme.txt", 0},
        {"a.exe;;b.zip", "http://files.test/readme.txt", 0},
        {"a.exe;;b.zip", "http://files.test/b.zip", 1},
        {";;.exe", "http://files.test/setup.exe", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("\"") + c.list + "\" " + c.url);
        WebFilterRecord f;
        std::strcpy(f.Name, "downloads");
        f.EnableSiteFilter = 0;
        f.EnableURLFilter = 1;
        std::strcpy(f.URLFilter, c.list);
        Admit(f);
        EXPECT_EQ(manager_.CheckUrlFilter(slot_, c.url), c.blocked);
        // A notice must arrive exactly when the call blocks. The four rows that pass each wait the
        // full 500 ms in Received().
        EXPECT_EQ(!Received(pair_.connected).empty(), c.blocked == 1);
        // The next row needs a fresh session, as Admit() replaces the service that this one
        // belongs to.
        manager_.EndSession(slot_);
    }
}

// Unlike host names and URLs, words are compared exactly: "Chat" passes and "chat" is blocked.
TEST_F(WebFilterTest, ContentWordsAreCaseSensitive) {
    WebFilterRecord f;
    std::strcpy(f.Name, "words");
    f.EnableSiteFilter = 0;
    f.EnableContentFilter = 1;
    std::strcpy(f.ContentFilter, ";;chat;;");  // empty items are skipped
    Admit(f);
    EXPECT_EQ(manager_.CheckContentFilter(slot_, "<p>Chat room</p>"), 0);
    EXPECT_EQ(manager_.CheckContentFilter(slot_, "<p>let us chat</p>"), 1);
    EXPECT_EQ(
        Received(pair_.connected),
        "<pre>\r\nThe site is blocked by web content filter.\r\nAccount Name: Kid\r\nFilter Name: words\r\n"
        "Filter: chat\r\n</pre>");
    EXPECT_EQ(manager_.CheckContentFilter(slot_, ""), 0);
}

TEST_F(WebFilterTest, NoSessionNoFilterOrAnUnknownFilterNeverBlock) {
    // This record would block each check below, so a result of 0 can only come from the missing
    // session or filter.
    WebFilterRecord everything = SiteFilter(kDisable, "*");
    everything.EnableURLFilter = everything.EnableContentFilter = 1;
    std::strcpy(everything.URLFilter, "*");
    std::strcpy(everything.ContentFilter, "a");

    Admit(everything, kKindWww, -1);
    EXPECT_EQ(manager_.CheckSiteFilter(slot_, "a.test", 80, ""), 0);
    EXPECT_EQ(manager_.CheckUrlFilter(slot_, "http://a.test/"), 0);
    EXPECT_EQ(manager_.CheckContentFilter(slot_, "a"), 0);
    TearDownSession();

    Admit(everything, kKindWww, 5);  // outside the filter list
    EXPECT_EQ(manager_.CheckSiteFilter(slot_, "a.test", 80, ""), 0);
    TearDownSession();

    // The counter-check: the same record blocks once the index is valid, so the zeros above were
    // due to the index.
    Admit(everything, kKindWww, 0);
    EXPECT_EQ(manager_.CheckSiteFilter(slot_, "a.test", 80, ""), 1);
    // Emptied here so that the last check proves the calls without a session sent nothing.
    Received(pair_.connected);
    TearDownSession();
    EXPECT_EQ(manager_.CheckSiteFilter(slot_, "a.test", 80, ""), 0);  // no session any more
    EXPECT_EQ(manager_.CheckContentFilter(slot_, "a"), 0);
    EXPECT_TRUE(NothingWaiting(pair_.connected));
}

TEST_F(WebFilterTest, OverLongTextsStayInTheNotice) {
    WebFilterRecord f = SiteFilter(kPermit, "");
    // One byte less than the field leaves room for the terminating NUL.
    std::memset(f.SiteFilter, 'p', sizeof f.SiteFilter - 1);
    f.EnableURLFilter = 1;
    std::memset(f.URLFilter, 'u', sizeof f.URLFilter - 1);
    Admit(f);
    std::string host(8000, 'h');
    EXPECT_EQ(manager_.CheckSiteFilter(slot_, host.c_str(), 80, ""), 1);
    std::string notice = Received(pair_.connected);
    // That is 4096 bytes less the NUL.
    EXPECT_EQ(notice.size(), 4095u);  // cut to the notice buffer
    EXPECT_EQ(notice.rfind("<pre>\r\n", 0), 0u);
    // The item has no "//" and may match anywhere, but the URL needs a run of 'u' at least as long
    // as the item.
    std::string url = "http://x/" + std::string(10000, 'u');
    EXPECT_EQ(manager_.CheckUrlFilter(slot_, url.c_str()), 1);
    EXPECT_EQ(Received(pair_.connected).size(), 4095u);
}

}  // namespace
