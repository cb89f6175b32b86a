// Reading the web administration's request head.
#include "web/admin_request.h"

#include <strings.h>

#include <algorithm>
#include <cstdlib>

#include "runtime/base64.h"

namespace {

// Turns header lines into the fields of an AdminHead and answers questions about them.
// ReadAdminHeadLine stores one header per call, with credentials decoded at once through
// ParseBasicCredentials and DecodeBase64. PostFromSameSite compares the stored Origin and Referer
// with the stored Host, so it can be asked only after the last header line has been read. The
// request line is split separately by ParseAdminRequestLine.
bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && strncasecmp(text.data(), prefix.data(), prefix.size()) == 0;
}

std::string_view TrimLeft(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    return s;
}

std::string_view Trim(std::string_view s) {
    s = TrimLeft(s);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// Strict base64: groups of four characters, "=" only as padding at the end.
bool DecodeBase64(std::string_view text, std::string& out) {
    out.clear();
    // Unpadded text is refused too, as its length is no multiple of four.
    if (text.empty() || text.size() % 4 != 0) return false;
    for (std::size_t i = 0; i < text.size(); i += 4) {
        int v[4];
        int pad = 0;
        for (int k = 0; k < 4; ++k) {
            char c = text[i + static_cast<std::size_t>(k)];
            // Padding is accepted only as the third or fourth character of the last group; once
            // one "=" was seen, any other character fails the test below.
            if (c == '=' && i + 4 == text.size() && k >= 2) {
                v[k] = 0;
                ++pad;
                continue;
            }
            if (pad > 0 || (v[k] = Base64Value(c)) < 0) return false;
        }
        // Four 6-bit values form 24 bits, cut into three bytes. "QTpi" is 16, 19, 41, 34 and gives
        // "A:b"; "QTo=" has one pad and gives just "A:".
        unsigned bits = static_cast<unsigned>(v[0] << 18 | v[1] << 12 | v[2] << 6 | v[3]);
        out += static_cast<char>(bits >> 16);
        if (pad < 2) out += static_cast<char>((bits >> 8) & 0xFF);
        if (pad < 1) out += static_cast<char>(bits & 0xFF);
    }
    return true;
}

// host[:port] lower-cased, without the scheme's default port.
std::string NormalAuthority(std::string_view authority, std::string_view scheme) {
    // Drops a "user@" part, which does not belong to the host.
    std::size_t at = authority.rfind('@');
    if (at != std::string_view::npos) authority.remove_prefix(at + 1);
    std::string out(authority);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    std::string_view defaultPort = scheme == "https" ? ":443" : ":80";
    if (out.size() > defaultPort.size() && out.compare(out.size() - defaultPort.size(), defaultPort.size(), defaultPort) == 0)
        out.resize(out.size() - defaultPort.size());
    return out;
}

// The authority of "scheme://authority/...", normalised; empty when the text is no such URL
// (an Origin of "null" among them).
std::string UrlAuthority(std::string_view url) {
    url = Trim(url);
    std::size_t colon = url.find("://");
    if (colon == std::string_view::npos || colon == 0) return {};
    std::string scheme(url.substr(0, colon));
    std::transform(scheme.begin(), scheme.end(), scheme.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    std::string_view rest = url.substr(colon + 3);
    rest = rest.substr(0, std::min(rest.find_first_of("/?#"), rest.size()));
    if (rest.empty()) return {};
    return NormalAuthority(rest, scheme);
}

}  // namespace

void ReadAdminHeadLine(AdminHead& head, std::string_view line) {
    if (StartsWithNoCase(line, "authorization:")) {
        std::string_view value = TrimLeft(line.substr(14));
        head.hasCredentials = ParseBasicCredentials(value, head.userName, head.password);
    } else if (StartsWithNoCase(line, "content-length:")) {
        std::string_view value = TrimLeft(line.substr(15));
        // strtoll needs a NUL-terminated string, which a view does not promise, hence the copy of
        // at most 20 characters. Text that is no number, or a negative one, ends up as 0.
        std::string digits(value.substr(0, std::min<std::size_t>(value.size(), 20)));
        long long n = std::strtoll(digits.c_str(), nullptr, 10);
        head.contentLength = n > 0 ? n : 0;
    } else if (StartsWithNoCase(line, "host:")) {
        head.host.assign(Trim(line.substr(5)));
    } else if (StartsWithNoCase(line, "origin:")) {
        // Recorded apart from the value, so that an empty Origin still counts as sent and is
        // checked.
        head.hasOrigin = true;
        head.origin.assign(Trim(line.substr(7)));
    } else if (StartsWithNoCase(line, "referer:")) {
        head.hasReferer = true;
        head.referer.assign(Trim(line.substr(8)));
    }
}

bool ParseBasicCredentials(std::string_view value, std::string& userName, std::string& password) {
    userName.clear();
    password.clear();
    if (!StartsWithNoCase(value, "basic ")) return false;
    value = Trim(value.substr(6));
    // A longer text is cut to 1023 characters, which is no multiple of four, so DecodeBase64
    // refuses it instead of decoding a part.
    value = value.substr(0, std::min(value.size(), kMaxCredentialText));
    std::string decoded;
    if (!DecodeBase64(value, decoded)) return false;
    std::size_t colon = decoded.find(':');
    // A NUL is refused because code that takes these strings through c_str() would see only the
    // part before it.
    if (colon == std::string::npos || decoded.find('\0') != std::string::npos) return false;
    // The first colon separates, so a password may contain more: "ann:a:b" is user "ann" with
    // password "a:b".
    userName = decoded.substr(0, colon);
    password = decoded.substr(colon + 1);
    return true;
}

bool PostFromSameSite(const AdminHead& head) {
    if (!head.hasOrigin && !head.hasReferer) return true;
    const std::string own = NormalAuthority(Trim(head.host), "http");
    // UrlAuthority gives an empty string for an Origin of "null"; without this test it would equal
    // a missing Host and pass.
    if (own.empty()) return false;
    if (head.hasOrigin && UrlAuthority(head.origin) != own) return false;
    if (head.hasReferer && UrlAuthority(head.referer) != own) return false;
    return true;
}

bool ParseAdminRequestLine(std::string_view line, std::string& method, std::string& path) {
    std::string_view rest;
    if (StartsWithNoCase(line, "GET ")) {
        method = "GET";
        rest = line.substr(4);
    } else if (StartsWithNoCase(line, "POST ")) {
        method = "POST";
        rest = line.substr(5);
    } else {
        return false;
    }
    // Without a second space the path is all that remains. A query string stays part of it, so
    // "/account?x=1" is not equal to "/account".
    path.assign(rest.substr(0, std::min(rest.find(' '), rest.size())));
    return true;
}
