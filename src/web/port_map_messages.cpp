// The PAC answer and the "proxy:" entry's query.
#include "web/port_map_messages.h"

#include <arpa/inet.h>
#include <strings.h>

#include <cctype>
#include <cstdio>
#include <vector>

#include "runtime/listening_service.h"

namespace {

// The head gives no Content-Length, so the script body ends where the connection closes.
constexpr char kPacHead[] =
    "HTTP/1.0 200 OK\r\n"
    "Server: Qorvane/6.6\r\n"
    "Content-Type: application/octet-stream\r\nAccept-Ranges: bytes\r\n\r\n";
constexpr char kPacScript[] = "function FindProxyForURL(url, host)\r\n{\r\nreturn \"PROXY %d.%d.%d.%d:%d\";}";

// The size test comes first because a string_view need not end in NUL, and strncasecmp could
// otherwise read past text.
bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && strncasecmp(text.data(), prefix.data(), prefix.size()) == 0;
}

// The buffer starts as an empty string, so the return is well defined even if the encoder writes
// nothing.
std::string Base64(std::string_view text) {
    char out[kQueryBase64Capacity];
    out[0] = '\0';
    ListeningService::Base64Encode(reinterpret_cast<const unsigned char*>(text.data()),
                                   static_cast<int>(text.size()), out, kQueryBase64Capacity);
    return out;
}

}  // namespace

// Letters and digits stay, whitespace becomes "+", and every other byte becomes % with two hex
// digits. A literal "+" from Base64 turns into "%2B", so it cannot be read back as a space.
std::string UrlEncode(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size() * 3);
    for (char c : text) {
        // std::isalnum and std::isspace are undefined for negative values, which a plain char
        // above 127 may have.
        const unsigned char byte = static_cast<unsigned char>(c);
        if (std::isalnum(byte)) {
            out.push_back(c);
        } else if (std::isspace(byte)) {
            out.push_back('+');
        } else {
            out.push_back('%');
            out.push_back(kHex[byte >> 4]);
            out.push_back(kHex[byte & 15]);
        }
    }
    return out;
}

std::string BuildPacAnswer(uint32_t localIp, int httpPort) {
    const uint32_t ip = ntohl(localIp);
    char script[sizeof kPacScript + 32];
    std::snprintf(script, sizeof script, kPacScript, static_cast<int>((ip >> 24) & 255),
                  static_cast<int>((ip >> 16) & 255), static_cast<int>((ip >> 8) & 255),
                  static_cast<int>(ip & 255), httpPort);
    return std::string(kPacHead) + script;
}

bool IsAutoProxyHost(std::string_view host) {
    return host.size() == kAutoProxyHost.size() && StartsWithNoCase(host, kAutoProxyHost);
}

// With the prefix "proxy:", "proxy:filter.example/check" gives "filter.example" and "/check". On
// false both outputs are left untouched.
bool SplitProxyEntry(std::string_view host, std::string& queryHost, std::string& queryPath) {
    if (!StartsWithNoCase(host, kProxyEntryPrefix)) return false;
    const std::string_view rest = host.substr(kProxyEntryPrefix.size());
    const std::size_t slash = rest.find('/');
    // Without a slash, the npos count takes all of rest.
    queryHost.assign(rest.substr(0, slash));
    // A path is what the query needs; an entry that names none asks for the root.
    queryPath.assign(slash == std::string_view::npos ? std::string_view("/") : rest.substr(slash));
    return true;
}

// Base64 runs before URL encoding: host "a.com" becomes "YS5jb20=", then "YS5jb20%3D". queryPath
// and queryHost go in unencoded.
std::string BuildForwardQuery(std::string_view queryPath, std::string_view requestedHost,
                              std::string_view requestedPath, std::string_view queryHost) {
    std::string request = "GET ";
    request.append(queryPath)
        .append("?host=")
        .append(UrlEncode(Base64(requestedHost)))
        .append("&url=")
        .append(UrlEncode(Base64(requestedPath)))
        .append(" HTTP/1.0\r\nHost: ")
        .append(queryHost)
        .append("\r\n\r\n");
    return request;
}
