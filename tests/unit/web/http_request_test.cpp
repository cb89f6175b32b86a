// The HTTP proxy's pure request handling: request lines, head rewriting, chunked framing.
#include "web/http_request.h"

#include "runtime/host_name.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct LineCase {
    std::string line;
    int kind;
    std::string host;
    int port;
    std::string rewritten;
};

class ParseRequestLineTest : public ::testing::TestWithParam<LineCase> {};

TEST_P(ParseRequestLineTest, KindHostPortAndRewrittenLine) {
    const LineCase& c = GetParam();
    std::vector<char> buffer(c.line.begin(), c.line.end());
    buffer.resize(kHttpLineBufferSize, '\0');
    int length = static_cast<int>(c.line.size());
    char host[kHostFieldSize];
    int port = 80;
    EXPECT_EQ(ParseRequestLine(buffer.data(), length, host, port), c.kind);
    if (c.kind == kRequestInvalid) return;
    EXPECT_EQ(std::string(host), c.host);
    EXPECT_EQ(port, c.port);
    EXPECT_EQ(std::string(buffer.data(), static_cast<std::size_t>(length)), c.rewritten);
    EXPECT_EQ(buffer[static_cast<std::size_t>(length)], '\0');
}

INSTANTIATE_TEST_SUITE_P(
    Lines, ParseRequestLineTest,
    ::testing::Values(
        LineCase{"GET http://example.com:8080/a HTTP/1.1\r\n", kRequestHttp, "example.com", 8080,
                 "GET /a HTTP/1.1\r\n"},
        LineCase{"POST HTTP://Example.com/x?y=1 HTTP/1.0\r\n", kRequestHttp, "Example.com", 80,
                 "POST /x?y=1 HTTP/1.0\r\n"},
        LineCase{"GET http://example.com HTTP/1.1\r\n", kRequestHttp, "example.com", 80,
                 "GET / HTTP/1.1\r\n"},
        LineCase{"HEAD http://h:81 HTTP/1.1\r\n", kRequestHttp, "h", 81, "HEAD / HTTP/1.1\r\n"},
        LineCase{"GET http://h:0/a HTTP/1.1\r\n", kRequestHttp, "h", 80, "GET /a HTTP/1.1\r\n"},
        LineCase{"GET ftp://user:pw@ftp.h/pub/ HTTP/1.1\r\n", kRequestFtp, "ftp.h", 21,
                 "GET /pub/ HTTP/1.1\r\n"},
        LineCase{"GET ftp://ftp.h:2121/ HTTP/1.1\r\n", kRequestFtp, "ftp.h", 2121, "GET / HTTP/1.1\r\n"},
        LineCase{"GET gopher://g.h/1/ HTTP/1.1\r\n", kRequestGopher, "g.h", 70, "GET /1/ HTTP/1.1\r\n"},
        LineCase{"DESCRIBE rtsp://r.h/s RTSP/1.0\r\n", kRequestRtsp, "r.h", 554,
                 "DESCRIBE rtsp://r.h/s RTSP/1.0\r\n"},
        LineCase{"GET mms://m.h:99/s HTTP/1.0\r\n", kRequestMms, "m.h", 99,
                 "GET mms://m.h:99/s HTTP/1.0\r\n"},
        LineCase{"CONNECT secure.h:8443 HTTP/1.1\r\n", kRequestConnect, "secure.h", 8443, ""},
        LineCase{"connect secure.h HTTP/1.1\r\n", kRequestConnect, "secure.h", 443, ""},
        // Refused: origin form, unknown scheme, no version, no line end, bad ports, empty host.
        LineCase{"GET /a HTTP/1.1\r\n", kRequestInvalid, "", 0, ""},
        LineCase{"GET news://n.h/ HTTP/1.1\r\n", kRequestInvalid, "", 0, ""},
        LineCase{"GET http://h/a\r\n", kRequestInvalid, "", 0, ""},
        LineCase{"GET http://h/a HTTP/1.1", kRequestInvalid, "", 0, ""},
        LineCase{"GET http://h:99999/ HTTP/1.1\r\n", kRequestInvalid, "", 0, ""},
        LineCase{"GET http:///x HTTP/1.1\r\n", kRequestInvalid, "", 0, ""},
        LineCase{"CONNECT h:https HTTP/1.1\r\n", kRequestInvalid, "", 0, ""},
        LineCase{"CONNECT :443 HTTP/1.1\r\n", kRequestInvalid, "", 0, ""},
        LineCase{"garbage\r\n", kRequestInvalid, "", 0, ""},
        LineCase{std::string("GET http://h/\0x HTTP/1.1\r\n", 26), kRequestInvalid, "", 0, ""},
        // The authority ends at the first "/" or "?"; userinfo up to the last "@" is dropped, so
        // a host hidden behind "?@" or "#@" is the host that is filtered and connected to.
        LineCase{"GET http://evil.example?@x.good.example/ HTTP/1.1\r\n", kRequestHttp, "evil.example", 80,
                 "GET /?@x.good.example/ HTTP/1.1\r\n"},
        LineCase{"GET http://evil.example#@x.good.example/ HTTP/1.1\r\n", kRequestInvalid, "", 0, ""},
        LineCase{"GET http://a:b@c@h.example:81/x HTTP/1.1\r\n", kRequestHttp, "h.example", 81,
                 "GET /x HTTP/1.1\r\n"},
        LineCase{"GET http://h?q=1 HTTP/1.1\r\n", kRequestHttp, "h", 80, "GET /?q=1 HTTP/1.1\r\n"},
        LineCase{"GET http://h:/a HTTP/1.1\r\n", kRequestHttp, "h", 80, "GET /a HTTP/1.1\r\n"},
        LineCase{"GET http://h:8x/a HTTP/1.1\r\n", kRequestInvalid, "", 0, ""},
        LineCase{"GET http://h:+80/a HTTP/1.1\r\n", kRequestInvalid, "", 0, ""},
        LineCase{"GET http://ev%69l.example/ HTTP/1.1\r\n", kRequestInvalid, "", 0, ""},
        LineCase{"GET http://[::1]:80/ HTTP/1.1\r\n", kRequestInvalid, "", 0, ""},
        LineCase{"CONNECT evil.example\r\nX:1:443 HTTP/1.1\r\n", kRequestInvalid, "", 0, ""},
        LineCase{"CONNECT u@h:443 HTTP/1.1\r\n", kRequestInvalid, "", 0, ""},
        LineCase{"CONNECT h: HTTP/1.1\r\n", kRequestInvalid, "", 0, ""},
        // Numeric hosts in any spelling are given in their dotted form.
        LineCase{"GET http://2130706433:8080/a HTTP/1.1\r\n", kRequestHttp, "127.0.0.1", 8080,
                 "GET /a HTTP/1.1\r\n"},
        LineCase{"GET http://0x7f.1/ HTTP/1.1\r\n", kRequestHttp, "127.0.0.1", 80, "GET / HTTP/1.1\r\n"},
        LineCase{"CONNECT 127.1:443 HTTP/1.1\r\n", kRequestConnect, "127.0.0.1", 443, ""},
        LineCase{"GET rtsp://0177.0.0.1/s RTSP/1.0\r\n", kRequestRtsp, "127.0.0.1", 554,
                 "GET rtsp://0177.0.0.1/s RTSP/1.0\r\n"}));

TEST(RequestUrl, IsTheTargetWithItsCanonicalHost) {
    struct Case {
        const char* line;
        const char* url;
    } cases[] = {
        {"GET http://u:pw@2130706433:8080/a?b HTTP/1.1\r\n", "http://127.0.0.1:8080/a?b"},
        {"GET HTTP://Host.example/x HTTP/1.1\r\n", "HTTP://Host.example/x"},
        {"GET http://h HTTP/1.1\r\n", "http://h"},
        {"GET http://h.:0/ HTTP/1.1\r\n", "http://h/"},
        {"CONNECT 0x7f.1 HTTP/1.1\r\n", "127.0.0.1:443"},
        {"GET ftp://me:secret@ftp.h/pub/ HTTP/1.1\r\n", "ftp://ftp.h/pub/"},
        {"GET http://evil.example#@good.example/ HTTP/1.1\r\n", ""},
        {"GET /origin-form HTTP/1.1\r\n", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(RequestUrl(c.line), c.url) << c.line;
}

TEST(ParseRequestLine, HostNameLengthLimit) {
    for (std::size_t size : {kMaxHostNameLength, kMaxHostNameLength + 1, kHostFieldSize}) {
        for (std::string prefix : {"GET http://", "CONNECT "}) {
            std::string name(size, 'a');
            std::string line = prefix + name + (prefix == "CONNECT " ? ":443" : "/") + " HTTP/1.1\r\n";
            std::vector<char> buffer(line.begin(), line.end());
            buffer.push_back('\0');
            int length = static_cast<int>(line.size());
            char host[kHostFieldSize];
            int port = 80;
            int kind = ParseRequestLine(buffer.data(), length, host, port);
            if (size <= kMaxHostNameLength) {
                EXPECT_NE(kind, kRequestInvalid) << prefix;
                EXPECT_EQ(std::string(host), name);
            } else {
                EXPECT_EQ(kind, kRequestInvalid) << prefix;
            }
        }
    }
}

TEST(GetHeaderValue, MatchesNameWithoutCaseAndTrims) {
    char value[64];
    EXPECT_TRUE(GetHeaderValue("content-LENGTH:   42  \r\n", "Content-Length", value, sizeof value));
    EXPECT_STREQ(value, "42");
    EXPECT_TRUE(GetHeaderValue("Referer:\r\n", "Referer", value, sizeof value));
    EXPECT_STREQ(value, "");
    EXPECT_FALSE(GetHeaderValue("Content-Lengthy: 4\r\n", "Content-Length", value, sizeof value));
    EXPECT_FALSE(GetHeaderValue("Content-Length 4\r\n", "Content-Length", value, sizeof value));
    char small[4];
    EXPECT_TRUE(GetHeaderValue("Host: example.com\r\n", "Host", small, sizeof small));
    EXPECT_STREQ(small, "exa");
}

TEST(CaptureTitle, FindsTitleInAnyCaseAndDropsLineBreaks) {
    char title[64];
    std::string page = "<html><HEAD><TiTlE>My\r\nPage</tItLe></head>";
    EXPECT_TRUE(CaptureTitle(page.data(), page.size(), title, sizeof title));
    EXPECT_STREQ(title, "MyPage");
    std::string open = "<title>never closed";
    EXPECT_FALSE(CaptureTitle(open.data(), open.size(), title, sizeof title));
    EXPECT_STREQ(title, "");
    std::string binary("\0\0<title>A\0B</title>", 20);
    EXPECT_TRUE(CaptureTitle(binary.data(), binary.size(), title, sizeof title));
    EXPECT_STREQ(title, "AB");
}

TEST(BuildUpstreamAuthHeader, OnlyForEnabledRoutesThatNeedAuthentication) {
    CascadeRoute route;
    char out[256];
    EXPECT_FALSE(BuildUpstreamAuthHeader(route, out, sizeof out));
    EXPECT_STREQ(out, "");
    route.enabled = 1;
    EXPECT_TRUE(BuildUpstreamAuthHeader(route, out, sizeof out));
    EXPECT_STREQ(out, "");
    route.needAuth = 1;
    std::snprintf(route.userName, sizeof route.userName, "alice");
    std::snprintf(route.password, sizeof route.password, "secret");
    EXPECT_TRUE(BuildUpstreamAuthHeader(route, out, sizeof out));
    EXPECT_STREQ(out, "Proxy-Authorization: Basic YWxpY2U6c2VjcmV0\r\n");
}

// --- RequestHead ---

HeadOptions Options(ProxyCredentials* credentials = nullptr, bool xff = false, bool dropEncoding = false) {
    HeadOptions o;
    o.addForwardedFor = xff;
    o.dropAcceptEncoding = dropEncoding;
    o.clientIp = inet_addr("192.168.1.7");
    o.credentials = credentials;
    return o;
}

HeadStatus FeedAll(RequestHead& head, const std::string& bytes, const HeadOptions& options,
                   std::size_t* consumed = nullptr) {
    std::size_t taken = 0;
    HeadStatus status = head.Feed(bytes.data(), bytes.size(), taken, options);
    if (consumed) *consumed = taken;
    return status;
}

TEST(RequestHead, RewritesHeadersForForwarding) {
    const std::string in =
        "GET http://h/ HTTP/1.1\r\n"
        "Host: h\r\n"
        "Proxy-Authorization: Basic YWxpY2U6czNjcjp0\r\n"
        "Proxy-Connection: keep-alive\r\n"
        "Accept-Encoding: gzip\r\n"
        "Referer: http://r/\r\n"
        "X-Forwarded-For: 10.0.0.1\r\n"
        "\r\n";
    ProxyCredentials credentials;
    RequestHead head;
    ASSERT_EQ(FeedAll(head, in, Options(&credentials, true, true)), HeadStatus::kComplete);
    EXPECT_EQ(head.Text(),
              "GET http://h/ HTTP/1.1\r\n"
              "Host: h\r\n"
              "Connection: keep-alive\r\n"
              "Referer: http://r/\r\n"
              "X-Forwarded-For: 10.0.0.1\r\n"
              "X-Forwarded-For: 10.0.0.1,192.168.1.7\r\n"
              "\r\n");
    EXPECT_STREQ(credentials.userName, "alice");
    EXPECT_STREQ(credentials.password, "s3cr:t");  // split at the first colon only
    EXPECT_EQ(head.Referer(), "http://r/");
    EXPECT_EQ(head.LineCount(), 7);
    EXPECT_EQ(head.Line(6), "\r\n");
}

TEST(RequestHead, ForwardedForWithoutOrWithOverlongIncomingValue) {
    for (std::string incoming :
         {std::string(), std::string("X-Forwarded-For: ") + std::string(201, '1') + "\r\n"}) {
        RequestHead head;
        ASSERT_EQ(FeedAll(head, "GET http://h/ HTTP/1.1\r\n" + incoming + "\r\n", Options(nullptr, true)),
                  HeadStatus::kComplete);
        EXPECT_EQ(head.Text(),
                  "GET http://h/ HTTP/1.1\r\n" + incoming + "X-Forwarded-For: 192.168.1.7\r\n\r\n");
    }
}

TEST(RequestHead, KeepsAcceptEncodingAndAddsNothingWhenSwitchedOff) {
    const std::string in = "GET http://h/ HTTP/1.1\r\nAccept-Encoding: gzip\r\n\r\n";
    RequestHead head;
    ASSERT_EQ(FeedAll(head, in, Options()), HeadStatus::kComplete);
    EXPECT_EQ(head.Text(), in);
}

TEST(RequestHead, ByteByByteWithBareLineFeedsGivesTheSameHeadAndStopsAtItsEnd) {
    const std::string in = "POST http://h/ HTTP/1.1\nContent-Length: 4\nProxy-Connection: close\n\nbodyGET";
    RequestHead head;
    HeadOptions options = Options();
    HeadStatus status = HeadStatus::kNeedMore;
    std::size_t offset = 0;
    while (status == HeadStatus::kNeedMore && offset < in.size()) {
        std::size_t taken = 0;
        status = head.Feed(in.data() + offset, 1, taken, options);
        offset += taken;
    }
    ASSERT_EQ(status, HeadStatus::kComplete);
    EXPECT_EQ(in.substr(offset), "bodyGET");
    EXPECT_EQ(head.Text(), "POST http://h/ HTTP/1.1\r\nContent-Length: 4\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(head.ContentLength(), 4);

    RequestHead whole;
    std::size_t consumed = 0;
    ASSERT_EQ(FeedAll(whole, in, options, &consumed), HeadStatus::kComplete);
    EXPECT_EQ(consumed, offset);
    EXPECT_EQ(whole.Text(), head.Text());
}

TEST(RequestHead, FiftyKeptLinesPassAndFiftyOneEndTheHead) {
    // Lines that are dropped (Proxy-Authorization, Accept-Encoding when titles are captured)
    // do not count towards the limit; only what would be forwarded does.
    struct Case {
        int kept;
        int dropped;
        HeadStatus status;
    } cases[] = {
        {50, 0, HeadStatus::kComplete},
        {51, 0, HeadStatus::kTooManyLines},
        {50, 10, HeadStatus::kComplete},
        {45, 3, HeadStatus::kComplete},
        {51, 10, HeadStatus::kTooManyLines},
        {10, kMaxHeadLinesRead, HeadStatus::kTooManyLines},  // an endless run of dropped lines
    };
    for (const Case& c : cases) {
        std::string in = "GET http://h/ HTTP/1.1\r\n";
        for (int i = 0; i < c.dropped; ++i) in += i % 2 ? "Accept-Encoding: gzip\r\n" : "Proxy-Authorization: x\r\n";
        for (int i = 1; i < c.kept; ++i) in += "X-Line-" + std::to_string(i) + ": v\r\n";
        in += "\r\n";
        RequestHead head;
        EXPECT_EQ(FeedAll(head, in, Options(nullptr, true, true)), c.status) << c.kept << "+" << c.dropped;
        if (c.status == HeadStatus::kComplete) {
            EXPECT_EQ(head.LineCount(), c.kept + 2);  // and the X-Forwarded-For and empty lines
        }
    }
}

TEST(RequestHead, LineLengthLimit) {
    const std::string longest = "X: " + std::string(kMaxHeadLineText - 3, 'v');
    RequestHead ok;
    EXPECT_EQ(FeedAll(ok, "GET http://h/ HTTP/1.1\r\n" + longest + "\r\n\r\n", Options()),
              HeadStatus::kComplete);
    RequestHead tooLong;
    EXPECT_EQ(FeedAll(tooLong, "GET http://h/ HTTP/1.1\r\n" + longest + "v\r\n\r\n", Options()),
              HeadStatus::kLineTooLong);
    // A line that never ends is refused as soon as it passes the limit, not when it ends.
    RequestHead endless;
    EXPECT_EQ(FeedAll(endless, std::string(kMaxHeadLineText + 3, 'x'), Options()), HeadStatus::kLineTooLong);
}

// Heads that a lenient next hop could frame otherwise than this proxy does (request smuggling)
// are refused as a whole, never forwarded.
TEST(RequestHead, RefusesHeadsThatCouldBeFramedTwoWays) {
    struct Case {
        std::string headers;
        HeadStatus status;
    };
    const std::vector<Case> cases = {
        {std::string("X: a\0b\r\n", 8), HeadStatus::kBadByte},
        {"X: a\rb\r\n", HeadStatus::kBadByte},
        {"Content-Length: 10000\r\n", HeadStatus::kComplete},
        {"Content-Length: 5\r\nContent-Length: 5\r\n", HeadStatus::kComplete},
        {"Content-Length: 5\r\nContent-Length: 6\r\n", HeadStatus::kBadContentLength},
        {"Content-Length: -1\r\n", HeadStatus::kBadContentLength},
        {"Content-Length: abc\r\n", HeadStatus::kBadContentLength},
        {"Content-Length:\r\n", HeadStatus::kBadContentLength},
        {"Content-Length: 1 2\r\n", HeadStatus::kBadContentLength},
        {"Content-Length: 99999999999999999999\r\n", HeadStatus::kBadContentLength},
        {"Transfer-Encoding: chunked\r\n", HeadStatus::kComplete},
        {"Transfer-Encoding: gzip, Chunked\r\n", HeadStatus::kComplete},
        {"Transfer-Encoding: gzip\r\n", HeadStatus::kBadTransferEncoding},
        {"Transfer-Encoding: chunked\r\nContent-Length: 3\r\n", HeadStatus::kBadTransferEncoding},
        {"Content-Length: 3\r\nTransfer-Encoding: chunked\r\n", HeadStatus::kBadTransferEncoding},
        {"Content-Length: 3, 3\r\n", HeadStatus::kBadContentLength},
        {"Content-Length: +3\r\n", HeadStatus::kBadContentLength},
        {"Content-Length: 0x3\r\n", HeadStatus::kBadContentLength},
        // A blank before the colon, a folded line, no colon, a name that is not a token.
        {"Content-Length : 3\r\n", HeadStatus::kBadFieldLine},
        {"Transfer-Encoding\t: chunked\r\n", HeadStatus::kBadFieldLine},
        {"X-A: 1\r\n folded: part\r\n", HeadStatus::kBadFieldLine},
        {"X-A: 1\r\n\tContent-Length: 3\r\n", HeadStatus::kBadFieldLine},
        {"no colon here\r\n", HeadStatus::kBadFieldLine},
        {": empty name\r\n", HeadStatus::kBadFieldLine},
        {"X(A): 1\r\n", HeadStatus::kBadFieldLine},
        {"X-Odd_Name~1!: ok\r\nHost:h\r\n", HeadStatus::kComplete},
    };
    for (const Case& c : cases) {
        RequestHead head;
        const HeadStatus status = FeedAll(head, "POST http://h/ HTTP/1.1\r\n" + c.headers + "\r\n", Options());
        EXPECT_EQ(status, c.status) << c.headers;
        EXPECT_EQ(IsMalformedHead(status), status != HeadStatus::kComplete && status != HeadStatus::kBadByte)
            << c.headers;
    }
}

TEST(RefusalAnswer, FramesTheNoticeUnchangedAsA403Page) {
    const std::string notice = "<pre>\r\nYou are not allowed.\r\n</pre>";
    const std::string answer = RefusalAnswer(notice);
    const std::size_t body = answer.find("\r\n\r\n");
    ASSERT_NE(body, std::string::npos);
    EXPECT_EQ(answer.rfind("HTTP/1.0 403 Forbidden\r\n", 0), 0u);
    EXPECT_NE(answer.find("\r\nContent-Type: text/html\r\n"), std::string::npos);
    EXPECT_NE(answer.find("\r\nContent-Length: " + std::to_string(notice.size()) + "\r\n"), std::string::npos);
    EXPECT_EQ(answer.substr(body + 4), notice);
}

TEST(RequestHead, StrayLineEndIsAnEmptyHead) {
    RequestHead head;
    ASSERT_EQ(FeedAll(head, "\r\n", Options(nullptr, true)), HeadStatus::kComplete);
    EXPECT_TRUE(head.OnlyEmptyLine());
    head.Reset();
    ASSERT_EQ(FeedAll(head, "GET http://h/ HTTP/1.1\r\n\r\n", Options(nullptr, true)), HeadStatus::kComplete);
    EXPECT_FALSE(head.OnlyEmptyLine());
}

TEST(RequestHead, FirstLineReplacementAndInsertionBeforeTheEmptyLine) {
    RequestHead head;
    ASSERT_EQ(FeedAll(head, "GET http://h:81/a HTTP/1.1\r\nHost: h\r\n\r\n", Options()),
              HeadStatus::kComplete);
    head.ReplaceFirstLine("GET http://h:81/a HTTP/1.1\r\n");
    head.ReplaceFirstLine("GET /a HTTP/1.1\r\n");
    head.InsertBeforeEmptyLine("Proxy-Authorization: Basic eDp5\r\n");
    EXPECT_EQ(head.Text(), "GET /a HTTP/1.1\r\nHost: h\r\nProxy-Authorization: Basic eDp5\r\n\r\n");
    EXPECT_EQ(head.Line(1), "Host: h\r\n");
    EXPECT_EQ(head.Line(3), "\r\n");
}

// --- ChunkedBodyFramer ---

TEST(ChunkedBodyFramer, TakesExactlyTheBodyWholeOrByteByByte) {
    const std::string body = "4\r\nWiki\r\n5;name=v\r\npedia\r\nA\r\n0123456789\r\n0\r\nTrailer: x\r\n\r\n";
    const std::string next = "GET http://h/ HTTP/1.1\r\n";
    ChunkedBodyFramer whole;
    EXPECT_EQ(whole.Feed((body + next).data(), body.size() + next.size()), body.size());
    EXPECT_TRUE(whole.Done());

    ChunkedBodyFramer bytes;
    std::size_t taken = 0;
    for (char c : body + next) taken += bytes.Feed(&c, 1);
    EXPECT_TRUE(bytes.Done());
    EXPECT_EQ(taken, body.size());
}

TEST(ChunkedBodyFramer, RefusesBrokenFraming) {
    for (std::string bad : {"zz\r\n", "4\r\nWikiXX", "4\r\nWiki\rX", "1234567890abcdef0\r\n",
                            "0\r\nno-end\rX", ";\r\n", "3\n"}) {
        ChunkedBodyFramer framer;
        framer.Feed(bad.data(), bad.size());
        EXPECT_TRUE(framer.Failed()) << bad;
    }
}

}  // namespace
