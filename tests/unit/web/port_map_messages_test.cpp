// The port maps' own texts: form encoding, the PAC answer and the "proxy:" entry's query.
#include "web/port_map_messages.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <string>

namespace {

TEST(UrlEncode, KeepsLettersAndDigitsTurnsSpacesToPlusAndEscapesTheRest) {
    const struct {
        std::string in, out;
    } cases[] = {
        {"", ""},
        {"Az09", "Az09"},
        {"a b\tc", "a+b+c"},
        {"L354Pg==", "L354Pg%3D%3D"},
        {"+/=-_.~", "%2B%2F%3D%2D%5F%2E%7E"},
        {std::string("\x00\xff\x80", 3), "%00%FF%80"},
    };
    for (const auto& c : cases) EXPECT_EQ(UrlEncode(c.in), c.out) << c.in;
}

TEST(PacAnswer, NamesTheAddressTheClientReachedAndTheHttpPort) {
    in_addr ip{};
    inet_aton("192.168.7.20", &ip);
    const std::string answer = BuildPacAnswer(ip.s_addr, 808);
    EXPECT_EQ(answer.rfind("HTTP/1.0 200 OK\r\nServer: ", 0), 0u);
    const std::string tail =
        "\r\nContent-Type: application/octet-stream\r\nAccept-Ranges: bytes\r\n\r\n"
        "function FindProxyForURL(url, host)\r\n{\r\nreturn \"PROXY 192.168.7.20:808\";}";
    ASSERT_GE(answer.size(), tail.size());
    EXPECT_EQ(answer.substr(answer.size() - tail.size()), tail);
}

TEST(PortMapEntryKinds, AutoproxyAndProxyEntriesAreRecognisedInAnyLetterCase) {
    EXPECT_TRUE(IsAutoProxyHost("AutoProxy"));
    EXPECT_FALSE(IsAutoProxyHost("autoproxy.lan"));
    const struct {
        std::string host;
        bool ok;
        std::string queryHost, queryPath;
    } cases[] = {
        {"proxy:search.lan/q", true, "search.lan", "/q"},
        {"PROXY:10.0.0.5/cgi/find?x=1", true, "10.0.0.5", "/cgi/find?x=1"},
        {"proxy:search.lan", true, "search.lan", "/"},  // no path: the root
        {"proxy:", true, "", "/"},
        {"mail.lan", false, "", ""},
    };
    for (const auto& c : cases) {
        std::string host, path;
        EXPECT_EQ(SplitProxyEntry(c.host, host, path), c.ok) << c.host;
        if (!c.ok) continue;
        EXPECT_EQ(host, c.queryHost) << c.host;
        EXPECT_EQ(path, c.queryPath) << c.host;
    }
}

TEST(ForwardQuery, CarriesHostAndPathAsFormEncodedBase64) {
    EXPECT_EQ(
        BuildForwardQuery("/q", "www.example.com", "/index.html?a=1", "search.lan"),
        "GET /q?host=d3d3LmV4YW1wbGUuY29t&url=L2luZGV4Lmh0bWw%2FYT0x HTTP/1.0\r\nHost: search.lan\r\n\r\n");
    // Padding becomes escapes; a path whose base64 passes the field is cut, never overrun.
    EXPECT_NE(BuildForwardQuery("/q", "h", "/~x>", "s").find("&url=L354Pg%3D%3D "), std::string::npos);
    const std::string query = BuildForwardQuery("/q", "h", std::string(4000, 'a'), "s");
    const std::size_t start = query.find("&url=") + 5;
    EXPECT_LT(query.find(' ', start) - start, static_cast<std::size_t>(kQueryBase64Capacity));
}

}  // namespace
