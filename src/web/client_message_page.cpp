// The message page.
#include "web/client_message_page.h"

#include <cstdio>

#include "config/text_lookup.h"
#include "web/admin_page.h"

namespace {

// Builds a complete HTTP answer as one string: the escaped notice is assembled first, then a head
// that states its length, and the two are joined.
constexpr const char* kMessageHeading = "Message from the administrator of the proxy server";
constexpr const char* kMessageTo = "To:";

}  // namespace

std::string ClientMessageAnswer(const ClientMessage& message) {
    std::string body = "<pre>\r\n";
    // Translated text is escaped as well, so markup characters in a translation show as text.
    AppendHtmlEscaped(body, TranslateText(kMessageHeading));
    body += "\r\n";
    AppendHtmlEscaped(body, TranslateText(kMessageTo));
    body += " ";
    AppendHtmlEscaped(body, message.recipient);
    body += "\r\n\r\n";
    AppendHtmlEscaped(body, message.text);
    body += "\r\n</pre>";
    char head[200];
    // The body must be finished by now, because its byte count goes into Content-Length. The fixed
    // text and a 20-digit length stay below 200 characters, so nothing is cut.
    const int n =
        std::snprintf(head, sizeof head,
                      "HTTP/1.0 200 OK\r\nServer: Qorvane\r\nContent-Type: text/html; charset=utf-8\r\n"
                      "Cache-control: no-cache\r\nContent-Length: %zu\r\nConnection: close\r\n\r\n",
                      body.size());
    std::string answer(head, n > 0 ? static_cast<std::size_t>(n) : 0);
    return answer + body;
}
