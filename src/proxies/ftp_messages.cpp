// Readers and writers of the FTP proxy's control lines. Every reader takes a view of exactly
// the octets received and never looks past it.
#include "proxies/ftp_messages.h"

#include <cstdio>
#include <cstring>

#include "runtime/host_name.h"

namespace ftp {

namespace {

// Turns FTP control lines into values for the session and builds the lines it sends. The functions
// keep no state. The Parse and Split readers work on views and fill their out parameter only once
// the whole line is accepted, so a refused line leaves the caller's value as it was. PORT
// arguments and 227 replies share one six-number reader, and their writers share one formatter.
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
// The cast matters where char is signed: octets from 0x80 up would be negative there and count as
// controls.
bool IsControl(char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; }

char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// The line without its trailing CR and LF octets.
std::string_view WithoutLineEnd(std::string_view line) {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    return line;
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (Upper(text[i]) != Upper(prefix[i])) return false;
    }
    return true;
}

void SkipSpaces(std::string_view text, std::size_t& at) {
    while (at < text.size() && text[at] == ' ') ++at;
}

// One decimal number of 0-255 at text[at]; at moves past it.
bool ReadOctet(std::string_view text, std::size_t& at, uint8_t& out) {
    if (at >= text.size() || !IsDigit(text[at])) return false;
    int value = 0;
    while (at < text.size() && IsDigit(text[at])) {
        value = value * 10 + (text[at] - '0');
        // Tested after each digit, so a long run of digits cannot overflow: "256" fails at 25 * 10
        // + 6. Leading zeros pass, "007" being 7.
        if (value > 255) return false;
        ++at;
    }
    out = static_cast<uint8_t>(value);
    return true;
}

// "h1,h2,h3,h4,p1,p2" at text[at], spaces allowed around each number; at moves past it.
bool ReadSixNumbers(std::string_view text, std::size_t& at, HostPort& out) {
    uint8_t n[6];
    for (int i = 0; i < 6; ++i) {
        SkipSpaces(text, at);
        if (i > 0) {
            if (at >= text.size() || text[at] != ',') return false;
            ++at;
            SkipSpaces(text, at);
        }
        if (!ReadOctet(text, at, n[i])) return false;
    }
    std::memcpy(out.address, n, 4);
    // The high octet comes first: 4,1 is 4 * 256 + 1 = 1025. The largest pair, 255,255, gives
    // 65535 and still fits; 0,0 passes here as port 0.
    out.port = static_cast<uint16_t>(n[4] * 256 + n[5]);
    return true;
}

// A decimal port of 1-65535 and nothing else.
bool ReadPort(std::string_view text, int& out) {
    // Five digits at most keep value within 99999, so the range test below comes after any
    // possible overflow.
    if (text.empty() || text.size() > 5) return false;
    int value = 0;
    for (char c : text) {
        if (!IsDigit(c)) return false;
        value = value * 10 + (c - '0');
    }
    if (value < 1 || value > 65535) return false;
    out = value;
    return true;
}

// The pattern must take exactly six ints. The longest result, a 227 reply with three-digit
// numbers, is 53 characters; text must stay larger than any result, because snprintf returns the
// untruncated length and that length is used for the copy.
std::string Format(const char* pattern, const HostPort& where) {
    char text[64];
    int n = std::snprintf(text, sizeof text, pattern, where.address[0], where.address[1], where.address[2],
                          where.address[3], where.port / 256, where.port % 256);
    return std::string(text, n > 0 ? static_cast<std::size_t>(n) : 0);
}

}  // namespace

uint32_t HostPort::NetworkAddress() const {
    uint32_t value;
    // Copying the octets in memory order gives network order whatever the host's byte order.
    std::memcpy(&value, address, sizeof value);
    return value;
}

// The address comes in network order, but port is a host-order number, since Format splits it by
// arithmetic.
HostPort HostPort::From(uint32_t networkAddress, uint16_t port) {
    HostPort where;
    std::memcpy(where.address, &networkAddress, sizeof networkAddress);
    where.port = port;
    return where;
}

std::string HostPort::DottedAddress() const {
    char text[16];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", address[0], address[1], address[2], address[3]);
    return text;
}

bool SplitLogin(std::string_view line, Login& out) {
    static constexpr std::string_view kUser = "USER ";
    if (!StartsWithNoCase(line, kUser)) return false;
    std::string_view argument = WithoutLineEnd(line.substr(kUser.size()));
    // The last "@" divides, so a user name may hold one itself: "a@b@host:2121" gives user "a@b",
    // site "host" and port 2121.
    std::size_t at = argument.rfind('@');
    if (at == std::string_view::npos) return false;
    std::string_view user = argument.substr(0, at);
    std::string_view site = argument.substr(at + 1);
    int port = kDefaultServerPort;
    if (std::size_t colon = site.find(':'); colon != std::string_view::npos) {
        // A colon must be followed by a port: "host:" is refused, not given the default.
        if (!ReadPort(site.substr(colon + 1), port)) return false;
        site = site.substr(0, colon);
    }
    if (!IsValidHostName(site)) return false;
    // The user is later sent inside a USER line, where an embedded CR or LF would begin a second
    // command for the server.
    for (char c : user) {
        if (IsControl(c)) return false;
    }
    out.user.assign(user);
    out.site.assign(site);
    out.port = port;
    return true;
}

Command ClassifyCommand(std::string_view line) {
    std::string_view text = WithoutLineEnd(line);
    if (text.empty()) return Command::kEmpty;
    std::string_view word = text.substr(0, text.find(' '));
    auto is = [&](std::string_view name) {
        // The equal-size test turns the prefix match into a whole-word match, so "PORTX" is
        // kOther.
        return word.size() == name.size() && StartsWithNoCase(word, name);
    };
    if (is("PORT")) return Command::kPort;
    if (is("PASV")) return Command::kPasv;
    if (is("EPRT") || is("EPSV") || is("LPRT") || is("LPSV")) return Command::kExtended;
    return Command::kOther;
}

bool ParsePortCommand(std::string_view line, HostPort& out) {
    std::string_view text = WithoutLineEnd(line);
    if (!StartsWithNoCase(text, "PORT ")) return false;
    std::size_t at = 5;
    HostPort where;
    if (!ReadSixNumbers(text, at, where)) return false;
    SkipSpaces(text, at);
    // A seventh number is refused here, as reading stops at the comma before it.
    if (at != text.size()) return false;
    out = where;
    return true;
}

bool ParsePassiveReply(std::string_view line, HostPort& out) {
    std::string_view text = WithoutLineEnd(line);
    if (text.size() < 4 || text.substr(0, 3) != "227" || IsDigit(text[3])) return false;
    // The wording around the numbers is free; the first digit that starts six valid numbers
    // wins (so a number in the wording before them does no harm).
    for (std::size_t start = 4; start < text.size(); ++start) {
        // Only the first digit of a number may start a match. Otherwise "1270,0,0,1,4,1" would
        // fail at 1270 but then be accepted from its tail as 70,0,0,1,4,1.
        if (!IsDigit(text[start]) || IsDigit(text[start - 1])) continue;
        std::size_t at = start;
        HostPort where;
        if (ReadSixNumbers(text, at, where)) {
            out = where;
            return true;
        }
    }
    return false;
}

std::string FormatUserCommand(const Login& login) { return "USER " + login.user + "\r\n"; }

std::string FormatLogDetail(const Login& login) { return "CONNECT " + login.user + "@" + login.site; }

std::string FormatPortCommand(const HostPort& where) { return Format("PORT %d,%d,%d,%d,%d,%d\r\n", where); }

std::string FormatPassiveReply(const HostPort& where) {
    return Format("227 Entering Passive Mode (%d,%d,%d,%d,%d,%d)\r\n", where);
}

GreetingLine ClassifyGreetingLine(std::string_view line) {
    if (line.size() >= 4 && line.substr(0, 4) == "220 ") return GreetingLine::kEnd;
    bool coded = line.size() >= 3 && IsDigit(line[0]) && IsDigit(line[1]) && IsDigit(line[2]);
    // Any other code refuses at once, even on a continuation line such as "530-"; "220-" falls
    // through to kSkip, and the caller reads on.
    if (coded && line.substr(0, 3) != "220") return GreetingLine::kRefused;
    return GreetingLine::kSkip;
}

}  // namespace ftp
