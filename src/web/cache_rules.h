// The web cache's rules, free of I/O: which requests may use the cache, when a stored copy is
// fresh, which answers may be stored, what a stored head must look like, and the head a client
// is sent.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

class RequestHead;

// A response head (status line to empty line) is at most this long, fetched or stored.
inline constexpr std::size_t kMaxResponseHead = 4096;

// What the cache needs to know of a response head.
struct ResponseFacts {
    int status = 0;              // 0 when the status line is not "HTTP/x.y NNN ..."
    int64_t contentLength = -1;  // -1 when absent or not a number
    bool chunked = false;        // a "Transfer-Encoding: chunked" line
    bool noStore = false;        // Cache-Control no-store or private
    bool pragmaNoCache = false;  // a Pragma line containing no-cache
    bool setsCookie = false;     // a Set-Cookie line
    bool connectionClose = false;  // a Connection line containing close
    bool varyOther = false;     // Vary names "*" or a field other than Accept-Encoding
    bool varyEncoding = false;  // Vary names Accept-Encoding
    bool encoded = false;       // a Content-Encoding other than identity
};

ResponseFacts ParseResponseHead(std::string_view head);

// The cache key and the logged URL: "http://host/path", with ":port" unless it is 80.
std::string CacheUrl(const char* host, int port, std::string_view path);

// Whether a request may be answered from the cache: not when a Pragma line asks for no-cache,
// unless loadFromCache (LoadFromCache) forces the cache.
bool RequestMayUseCache(const RequestHead& head, bool loadFromCache);

// Whether a request's answer may be stored where other clients get it: a GET without
// Authorization and without a body.
bool RequestMayStore(const RequestHead& head);

// Whether an answer may be stored: 200, not no-store or private, no Set-Cookie (one client's
// cookie is never handed to the next), and no variant that another client might not want: the
// copy is kept for every client of the URL, so it may vary only by Accept-Encoding, and then
// only when its body is not encoded.
bool ResponseMayStore(const ResponseFacts& facts);

// Whether the origin's answer carries a body: a 2xx status unless Content-Length is 0; a
// Content-Length other than 0 or chunked coding always does.
bool ResponseHasBody(const ResponseFacts& facts);

// A copy synchronised at syncTime (UTC seconds) is fresh at now while its age in whole minutes
// is below timeoutMinutes and its head has no Pragma no-cache; loadFromCache makes any copy
// fresh. A synchronisation time in the future is not fresh (the clock went back).
bool IsFresh(int64_t syncTime, int64_t now, int timeoutMinutes, std::string_view head, bool loadFromCache);

// A stored head as the index holds it is usable when it starts with "HTTP/", every line ends
// with CRLF, it ends with the empty line, it holds no NUL and is at most kMaxResponseHead long.
bool ValidStoredHead(std::string_view head);

// Whether a client connection may stay open after a stored copy was sent with head: the head
// frames the body exactly (a Content-Length equal to bodySize, no chunked coding, no
// "Connection: close"), and the request keeps its connection (HTTP/1.1 without "Connection:
// close", or HTTP/1.0 with "Connection: keep-alive").
bool KeepsConnection(const RequestHead& request, std::string_view head, int64_t bodySize);

// The head sent to the client: the given head without "Transfer-Encoding: chunked" lines (the
// body that follows is never chunked).
std::string HeadForClient(std::string_view head);
