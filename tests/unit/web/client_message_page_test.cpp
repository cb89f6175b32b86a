// The message page: a complete answer whose names and text cannot become markup.
#include "web/client_message_page.h"

#include <gtest/gtest.h>

TEST(ClientMessagePage, EscapedAndFramedLikeTheNotices) {
    const std::string answer =
        ClientMessageAnswer({"<b>pc</b>", "Lunch & <script>alert(1)</script>\r\n\"now\""});
    const std::size_t end = answer.find("\r\n\r\n");
    ASSERT_NE(end, std::string::npos);
    const std::string head = answer.substr(0, end + 4), body = answer.substr(end + 4);
    EXPECT_EQ(head.rfind("HTTP/1.0 200 OK\r\n", 0), 0u);
    EXPECT_NE(head.find("Content-Length: " + std::to_string(body.size()) + "\r\n"), std::string::npos);
    EXPECT_NE(head.find("Connection: close\r\n"), std::string::npos);
    EXPECT_EQ(body.rfind("<pre>\r\n", 0), 0u);
    EXPECT_EQ(body.substr(body.size() - 8), "\r\n</pre>");
    EXPECT_EQ(body.find("<script>"), std::string::npos);
    EXPECT_EQ(body.find("<b>"), std::string::npos);
    EXPECT_NE(body.find("Lunch &amp; &lt;script&gt;"), std::string::npos);
    EXPECT_NE(body.find("Message from the administrator of the proxy server"), std::string::npos);
}
