// Fixed answers of the HTTP proxy.
#pragma once

// The authentication challenge; the realm (WebAuthTitle) fills the %s, the AuthorityFailed body
// follows the head.
inline constexpr const char* kProxyAuthChallenge =
    "HTTP/1.0 407 Unauthorized\r\nServer: Qorvane\r\n"
    "Proxy-Authenticate: Basic realm=\"%s\"\r\n"
    "Cache-control: no-cache\r\n\r\n";

// The answer to a CONNECT whose tunnel is open; the version text fills the %s.
inline constexpr const char* kConnectEstablished =
    "HTTP/1.0 200 Connection established\r\nProxy-agent: Qorvane %s\r\n\r\n";

// The answer to a head that cannot be forwarded safely (folded or malformed field lines,
// conflicting body lengths).
inline constexpr const char* kBadRequestAnswer =
    "HTTP/1.0 400 Bad Request\r\nServer: Qorvane\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";

// Protocol words of the request log.
inline constexpr const char* kLogProtocolHttp = "HTTP";
inline constexpr const char* kLogProtocolHttps = "HTTPS";
