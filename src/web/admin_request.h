// The request head of the web administration, read line by line, and the checks made on it
// before any page is built. Pure: no I/O.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Longest Basic credential text that is decoded.
inline constexpr std::size_t kMaxCredentialText = 1023;

struct AdminHead {
    std::string requestLine;  // without its line end
    bool hasCredentials = false;
    std::string userName;
    std::string password;
    int64_t contentLength = 0;  // never negative
    std::string host;
    bool hasOrigin = false, hasReferer = false;
    std::string origin, referer;
};

// Takes one header line (line end removed) after the request line.
void ReadAdminHeadLine(AdminHead& head, std::string_view line);

// The value of an "Authorization:" header: "Basic" and base64 of "user:password". False when
// it is not Basic, not base64 text, or the decoded text holds no ":".
bool ParseBasicCredentials(std::string_view value, std::string& userName, std::string& password);

// A POST may change accounts only when the page that sent it came from this server: every
// Origin or Referer it carries must name the host (and port) of its Host header. A request
// with neither header is accepted.
bool PostFromSameSite(const AdminHead& head);

// Splits "GET /account HTTP/1.0": the method ("GET" or "POST", compared without regard to
// case) and the path up to the next space. False for other methods.
bool ParseAdminRequestLine(std::string_view line, std::string& method, std::string& path);
