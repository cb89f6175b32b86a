// The web cache's rules: freshness, what may be stored, stored-head checks, the client's head,
// the kept connection, and the request path of the URL fetcher.
#include "web/cache_rules.h"

#include <gtest/gtest.h>

#include <string>

#include "web/http_request.h"
#include "web/url_fetch.h"

namespace {

RequestHead Head(const std::string& text) {
    RequestHead head;
    std::size_t consumed = 0;
    HeadOptions options;
    EXPECT_EQ(head.Feed(text.data(), text.size(), consumed, options), HeadStatus::kComplete);
    return head;
}

constexpr const char* kPlainHead = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n";

struct FreshCase {
    const char* name;
    int64_t ageSeconds;
    int timeout;
    std::string head;
    bool loadFromCache;
    bool fresh;
};

TEST(CacheRulesTest, FreshnessFollowsAgeInWholeMinutesPragmaAndLoadFromCache) {
    const FreshCase cases[] = {
        {"new copy", 0, 60, kPlainHead, false, true},
        {"59 minutes 59 seconds", 3599, 60, kPlainHead, false, true},
        {"60 minutes", 3600, 60, kPlainHead, false, false},
        {"timeout 0 keeps nothing", 0, 0, kPlainHead, false, false},
        {"stored Pragma no-cache", 10, 60, "HTTP/1.1 200 OK\r\nPragma: No-Cache\r\n\r\n", false, false},
        {"LoadFromCache: old", 86400, 60, kPlainHead, true, true},
        {"LoadFromCache: Pragma", 10, 60, "HTTP/1.1 200 OK\r\nPragma: no-cache\r\n\r\n", true, true},
        {"synchronised in the future", -120, 60, kPlainHead, false, false},
    };
    const int64_t now = 1'800'000'000;
    for (const FreshCase& c : cases) {
        EXPECT_EQ(IsFresh(now - c.ageSeconds, now, c.timeout, c.head, c.loadFromCache), c.fresh) << c.name;
    }
}

struct StoreCase {
    const char* head;
    bool store;
    bool body;
};

TEST(CacheRulesTest, OnlyAnswersASharedCacheMayKeepAreStoredAndBodiesFollowTheStatus) {
    const StoreCase cases[] = {
        {"HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\n", true, true},
        {"HTTP/1.1 200 OK\r\nTransfer-Encoding: Chunked\r\n\r\n", true, true},
        {"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", true, false},
        {"HTTP/1.1 200 OK\r\ncache-control: max-age=5, No-Store\r\n\r\n", false, true},
        {"HTTP/1.1 200 OK\r\nCache-Control: private\r\n\r\n", false, true},
        {"HTTP/1.1 200 OK\r\nSet-Cookie: a=b\r\n\r\n", false, true},
        {"HTTP/1.1 200 OK\r\nVary: accept-encoding\r\n\r\n", true, true},
        {"HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\n\r\n", true, true},
        {"HTTP/1.1 200 OK\r\nVary: Accept-Encoding\r\nContent-Encoding: gzip\r\n\r\n", false, true},
        {"HTTP/1.1 200 OK\r\nVary: Accept-Encoding, Cookie\r\n\r\n", false, true},
        {"HTTP/1.1 200 OK\r\nVary: *\r\n\r\n", false, true},
        {"HTTP/1.1 304 Not Modified\r\n\r\n", false, false},
        {"HTTP/1.1 404 Not Found\r\n\r\n", false, false},
        {"HTTP/1.1 404 Not Found\r\nContent-Length: 9\r\n\r\n", false, true},
        {"HTTP/1.1 302 Found\r\nTransfer-Encoding: chunked\r\n\r\n", false, true},
        {"HTTP/1.1 204 No Content\r\n\r\n", false, true},
        {"garbage\r\n\r\n", false, false},
    };
    for (const StoreCase& c : cases) {
        const ResponseFacts facts = ParseResponseHead(c.head);
        EXPECT_EQ(ResponseMayStore(facts), c.store) << c.head;
        EXPECT_EQ(ResponseHasBody(facts), c.body) << c.head;
    }
}

TEST(CacheRulesTest, RequestsWithAuthorizationABodyOrPragmaAreKeptApart) {
    EXPECT_TRUE(RequestMayStore(Head("GET / HTTP/1.1\r\nHost: h\r\n\r\n")));
    EXPECT_FALSE(RequestMayStore(Head("GET / HTTP/1.1\r\nauthorization: Basic YTpi\r\n\r\n")));
    EXPECT_FALSE(RequestMayStore(Head("GET / HTTP/1.1\r\nContent-Length: 2\r\n\r\n")));
    EXPECT_FALSE(RequestMayStore(Head("HEAD / HTTP/1.1\r\n\r\n")));

    EXPECT_TRUE(RequestMayUseCache(Head("GET / HTTP/1.1\r\nPragma: x\r\n\r\n"), false));
    EXPECT_FALSE(RequestMayUseCache(Head("GET / HTTP/1.1\r\nPragma: NO-CACHE\r\n\r\n"), false));
    EXPECT_TRUE(RequestMayUseCache(Head("GET / HTTP/1.1\r\nPragma: no-cache\r\n\r\n"), true));
}

TEST(CacheRulesTest, StoredHeadsAreCheckedBeforeUse) {
    EXPECT_TRUE(ValidStoredHead("HTTP/1.1 200 OK\r\nA: b\r\n\r\n"));
    EXPECT_FALSE(ValidStoredHead(""));
    EXPECT_FALSE(ValidStoredHead("garbage\r\n\r\n"));
    EXPECT_FALSE(ValidStoredHead("HTTP/1.1 200 OK\r\nA: b\r\n"));          // no empty line
    EXPECT_FALSE(ValidStoredHead("HTTP/1.1 200 OK\nA: b\r\n\r\n"));        // bare LF
    EXPECT_FALSE(ValidStoredHead("HTTP/1.1 200 OK\r\nA:\rb\r\n\r\n"));     // bare CR
    EXPECT_FALSE(ValidStoredHead(std::string("HTTP/1.1 200 OK\r\nA: \0\r\n\r\n", 22)));
    EXPECT_FALSE(ValidStoredHead("HTTP/1.1 200 OK\r\nA: " + std::string(kMaxResponseHead, 'x') + "\r\n\r\n"));
}

TEST(CacheRulesTest, TheClientsHeadLosesOnlyChunkedCodingLines) {
    EXPECT_EQ(HeadForClient("HTTP/1.1 200 OK\r\ntransfer-encoding:  CHUNKED \r\nA: b\r\n\r\n"),
              "HTTP/1.1 200 OK\r\nA: b\r\n\r\n");
    EXPECT_EQ(HeadForClient("HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, chunked\r\n\r\n"),
              "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, chunked\r\n\r\n");
    EXPECT_EQ(HeadForClient("HTTP/1.1 200 OK\r\nX-Transfer-Encoding: chunked\r\n\r\n"),
              "HTTP/1.1 200 OK\r\nX-Transfer-Encoding: chunked\r\n\r\n");
}

TEST(CacheRulesTest, AConnectionStaysOpenOnlyWhenTheHeadFramesTheBodyAndTheClientKeepsIt) {
    const std::string framed = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n";
    EXPECT_TRUE(KeepsConnection(Head("GET / HTTP/1.1\r\n\r\n"), framed, 5));
    EXPECT_FALSE(KeepsConnection(Head("GET / HTTP/1.1\r\n\r\n"), framed, 6));
    EXPECT_FALSE(KeepsConnection(Head("GET / HTTP/1.1\r\nConnection: close\r\n\r\n"), framed, 5));
    EXPECT_FALSE(KeepsConnection(Head("GET / HTTP/1.0\r\n\r\n"), framed, 5));
    EXPECT_TRUE(KeepsConnection(Head("GET / HTTP/1.0\r\nConnection: Keep-Alive\r\n\r\n"), framed, 5));
    EXPECT_FALSE(KeepsConnection(Head("GET / HTTP/1.1\r\n\r\n"), "HTTP/1.1 200 OK\r\n\r\n", 0));
    EXPECT_FALSE(KeepsConnection(Head("GET / HTTP/1.1\r\n\r\n"),
                                 "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nConnection: close\r\n\r\n", 5));
}

TEST(CacheRulesTest, UrlsAndPaths) {
    EXPECT_EQ(CacheUrl("h.example", 80, "/a?b"), "http://h.example/a?b");
    EXPECT_EQ(CacheUrl("h.example", 8080, "/"), "http://h.example:8080/");
    EXPECT_EQ(FetchUrlText(kRequestFtp, "f.h", 21, "/pub/x"), "ftp://f.h:21/pub/x");
    EXPECT_EQ(FetchUrlText(kRequestGopher, "g.h", 70, "/1/"), "gopher://g.h:70/1/");
    EXPECT_EQ(FetchUrlText(kRequestMms, "m.h", 1755, "/s"), "");

    std::string path;
    EXPECT_TRUE(RequestPath("GET /a%20b HTTP/1.1\r\n", path));
    EXPECT_EQ(path, "/a%20b");
    for (const char* bad : {"GET\r\n", "GET /a\r\n", "GET  HTTP/1.1\r\n", "GET /a\tb HTTP/1.1\r\n",
                            "GET /\x7f HTTP/1.1\r\n", "GET /\xc3\xa4 HTTP/1.1\r\n"}) {
        EXPECT_FALSE(RequestPath(bad, path)) << bad;
    }
}

}  // namespace
