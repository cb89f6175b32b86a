// The web administration's head: Basic credentials, the same-site rule for POSTs, routes.
#include "web/admin_request.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(ParseBasicCredentialsTest, Table) {
    struct Case {
        std::string value;
        bool ok;
        std::string user, password;
    } cases[] = {
        {"Basic YWRtaW46c2VjcmV0", true, "admin", "secret"},
        {"basic   YWRtaW46c2VjcmV0", true, "admin", "secret"},
        {"Basic YTpiOmM=", true, "a", "b:c"},   // split at the first colon
        {"Basic OnB3", true, "", "pw"},         // ":pw"
        {"Basic YWRtaW4=", false, "", ""},      // no colon
        {"Basic !!!!", false, "", ""},          // not base64
        {"Basic YWRta", false, "", ""},         // cut group
        {"Basic YW=taW46", false, "", ""},      // padding inside
        {"Basic YQBiOmM=", false, "", ""},      // "a\0b:c": a NUL inside
        {"Digest abc", false, "", ""},
        {"", false, "", ""},
    };
    for (const Case& c : cases) {
        std::string user, password;
        EXPECT_EQ(ParseBasicCredentials(c.value, user, password), c.ok) << c.value;
        EXPECT_EQ(user, c.user) << c.value;
        EXPECT_EQ(password, c.password) << c.value;
    }
}

TEST(ReadAdminHeadLineTest, ReadsTheLinesThatMatter) {
    AdminHead head;
    ReadAdminHeadLine(head, "AUTHORIZATION:   Basic YWRtaW46c2VjcmV0");
    ReadAdminHeadLine(head, "content-length:   17");
    ReadAdminHeadLine(head, "Host: 127.0.0.1:8088");
    ReadAdminHeadLine(head, "X-Other: 1");
    EXPECT_TRUE(head.hasCredentials);
    EXPECT_EQ(head.userName, "admin");
    EXPECT_EQ(head.contentLength, 17);
    EXPECT_EQ(head.host, "127.0.0.1:8088");
    EXPECT_FALSE(head.hasOrigin);

    for (const char* bad : {"Content-Length: -5", "Content-Length: x", "Content-Length:"}) {
        AdminHead h;
        ReadAdminHeadLine(h, bad);
        EXPECT_EQ(h.contentLength, 0) << bad;
    }
    AdminHead huge;
    ReadAdminHeadLine(huge, "Content-Length: 99999999999999999999999");
    EXPECT_GT(huge.contentLength, 4096);
}

TEST(PostFromSameSiteTest, Table) {
    struct Case {
        const char* host;
        const char* origin;   // null: no header
        const char* referer;  // null: no header
        bool allowed;
    } cases[] = {
        {"127.0.0.1:8088", nullptr, nullptr, true},
        {"127.0.0.1:8088", "http://127.0.0.1:8088", nullptr, true},
        {"127.0.0.1:8088", nullptr, "http://127.0.0.1:8088/account", true},
        {"Proxy.LAN:8088", "http://proxy.lan:8088", "http://proxy.lan:8088/account?x#y", true},
        {"proxy.lan", "http://proxy.lan:80", nullptr, true},
        {"127.0.0.1:8088", "http://evil.example", nullptr, false},
        {"127.0.0.1:8088", "http://127.0.0.1:9999", nullptr, false},  // another service of this host
        {"127.0.0.1:8088", nullptr, "http://evil.example/page", false},
        {"127.0.0.1:8088", "http://127.0.0.1:8088", "http://evil.example/", false},
        {"127.0.0.1:8088", "null", nullptr, false},
        {"127.0.0.1:8088", nullptr, "http://127.0.0.1:8088@evil.example/", false},
        {"", "http://127.0.0.1:8088", nullptr, false},  // nothing to compare with
    };
    for (const Case& c : cases) {
        AdminHead head;
        head.host = c.host;
        head.hasOrigin = c.origin != nullptr;
        head.origin = c.origin ? c.origin : "";
        head.hasReferer = c.referer != nullptr;
        head.referer = c.referer ? c.referer : "";
        EXPECT_EQ(PostFromSameSite(head), c.allowed)
            << c.host << " " << (c.origin ? c.origin : "-") << " " << (c.referer ? c.referer : "-");
    }
}

TEST(ParseAdminRequestLineTest, MethodAndPath) {
    std::string method, path;
    ASSERT_TRUE(ParseAdminRequestLine("get /account HTTP/1.1", method, path));
    EXPECT_EQ(method, "GET");
    EXPECT_EQ(path, "/account");
    ASSERT_TRUE(ParseAdminRequestLine("POST /account?x=1 HTTP/1.0", method, path));
    EXPECT_EQ(method, "POST");
    EXPECT_EQ(path, "/account?x=1");
    ASSERT_TRUE(ParseAdminRequestLine("GET /", method, path));
    EXPECT_EQ(path, "/");
    EXPECT_FALSE(ParseAdminRequestLine("HEAD / HTTP/1.0", method, path));
    EXPECT_FALSE(ParseAdminRequestLine("GETX / HTTP/1.0", method, path));
}

}  // namespace
