// RTSP heads and the transport rewrite.
#include "web/rtsp_messages.h"

#include <strings.h>

#include <cstdio>
#include <vector>

namespace {

// Parses RTSP heads as text views and rebuilds the Transport line so that media passes through the
// proxy's ports. A Transport value is split at commas into entries and each entry at semicolons
// into parameters. ChooseRtspTransport picks one entry, and its result then steers
// RewriteSetupRequest, ReadSetupAnswer and RewriteSetupAnswer, so the same result must be kept for
// the whole SETUP exchange. The functions share no state; the parsing helpers return views into
// the caller's text, which must outlive them.
constexpr std::string_view kLineEnd = "\r\n";
constexpr int kMaxContentLengthDigits = 9;

bool EqualNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && strncasecmp(text.data(), prefix.data(), prefix.size()) == 0;
}

// Also strips a trailing carriage return, but not a leading one. Text made up of blanks becomes an
// empty view.
std::string_view Trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
        text.remove_suffix(1);
    return text;
}

// Yields at least one part, even for empty text, which is why callers may take front() unchecked.
// Empty parts are kept: "a;" gives "a" and "". The parts point into text, not into the vector, so
// they stay valid after a temporary vector is gone.
std::vector<std::string_view> Split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    for (;;) {
        const std::size_t at = text.find(separator);
        parts.push_back(Trim(text.substr(0, at)));
        if (at == std::string_view::npos) return parts;
        text.remove_prefix(at + 1);
    }
}

// A flag without "=" is its own name: find gives npos, and substr then takes the whole parameter.
std::string_view ParamName(std::string_view param) { return Trim(param.substr(0, param.find('='))); }

std::string_view ParamValue(std::string_view param) {
    const std::size_t at = param.find('=');
    return at == std::string_view::npos ? std::string_view() : Trim(param.substr(at + 1));
}

// "a" or "a-b", each 1..65535. A single port pairs with the next one.
bool ParsePorts(std::string_view text, int ports[2]) {
    // Ports are gathered here first, so a false return leaves the caller's array untouched.
    // ChooseRtspTransport depends on this when it tries one entry after another on the same
    // result.
    int values[2] = {0, 0};
    int count = 0;
    for (std::string_view part : Split(text, '-')) {
        // Refuses a third port and an empty side, so "5000-" fails on its second part. The limit
        // of five characters keeps value at 99999 or less before the range check.
        if (count == 2 || part.empty() || part.size() > 5) return false;
        int value = 0;
        for (char c : part) {
            if (c < '0' || c > '9') return false;
            value = value * 10 + (c - '0');
        }
        if (value < 1 || value > 65535) return false;
        values[count++] = value;
    }
    if (count == 0) return false;
    ports[0] = values[0];
    // "5000" becomes 5000 and 5001. 65535 has no successor in range, so it is paired with itself.
    ports[1] = count == 2 ? values[1] : (values[0] < 65535 ? values[0] + 1 : values[0]);
    return true;
}

// The value of the named parameter of one transport entry; empty when it has none.
std::string_view FindParam(std::string_view entry, std::string_view name) {
    for (std::string_view param : Split(entry, ';')) {
        if (EqualNoCase(ParamName(param), name)) return ParamValue(param);
    }
    return {};
}

// Needed beside FindParam, whose empty result cannot tell a missing parameter from a flag without
// a value, such as "multicast".
bool HasParam(std::string_view entry, std::string_view name) {
    for (std::string_view param : Split(entry, ';')) {
        if (EqualNoCase(ParamName(param), name)) return true;
    }
    return false;
}

std::string PortsText(const int ports[2]) {
    return std::to_string(ports[0]) + "-" + std::to_string(ports[1]);
}

// RTP/AVP entries: the profile (first parameter) and whether it is carried over TCP.
bool IsRtpProfile(std::string_view entry, bool& tcp) {
    // The profile is compared whole, not as a prefix, so "RTP/AVPF" is not taken for "RTP/AVP".
    // tcp is written on every call, including those that return false.
    const std::string_view profile = Split(entry, ';').front();
    tcp = EqualNoCase(profile, "RTP/AVP/TCP");
    return tcp || EqualNoCase(profile, "RTP/AVP") || EqualNoCase(profile, "RTP/AVP/UDP");
}

// entry with its port parameters set and the address parameters dropped (the player reaches
// the proxy, never the server itself). serverPorts null: the entry names no server ports.
std::string RebuildEntry(std::string_view entry, const int clientPorts[2], const int serverPorts[2]) {
    std::string out;
    bool wroteClient = false, wroteServer = false;
    for (std::string_view param : Split(entry, ';')) {
        const std::string_view name = ParamName(param);
        // Empty parameters are skipped too, so ";;" in the input does not reach the output.
        if (param.empty() || EqualNoCase(name, "source") || EqualNoCase(name, "destination")) continue;
        if (!out.empty()) out.push_back(';');
        if (EqualNoCase(name, "client_port")) {
            out.append("client_port=").append(PortsText(clientPorts));
            wroteClient = true;
        } else if (EqualNoCase(name, "server_port") && serverPorts != nullptr) {
            out.append("server_port=").append(PortsText(serverPorts));
            wroteServer = true;
        } else {
            out.append(param);
        }
    }
    // Ports the entry did not name are added at the end. With client ports 6000 and 6001,
    // "RTP/AVP;unicast" becomes "RTP/AVP;unicast;client_port=6000-6001".
    if (!wroteClient) out.append(";client_port=").append(PortsText(clientPorts));
    if (serverPorts != nullptr && !wroteServer) out.append(";server_port=").append(PortsText(serverPorts));
    return out;
}

// The range of line includes its CRLF, so a non-empty replacement must bring its own. The offsets
// must come from a search of this same head.
std::string ReplaceLine(std::string_view head, const RtspHeader& line, std::string_view replacement) {
    std::string out(head.substr(0, line.start));
    out.append(replacement);
    out.append(head.substr(line.end));
    return out;
}

}  // namespace

// The 4 counts the two line ends, so the body starts exactly at the returned offset.
std::size_t RtspHeadLength(std::string_view data) {
    const std::size_t at = data.find("\r\n\r\n");
    return at == std::string_view::npos ? 0 : at + 4;
}

std::string_view RtspFirstLine(std::string_view head) { return head.substr(0, head.find(kLineEnd)); }

// Steps from one CRLF to the next, starting after the first line. The value is a view into head,
// and the offsets are invalid once head changes.
RtspHeader FindRtspHeader(std::string_view head, std::string_view name) {
    std::size_t at = head.find(kLineEnd);
    while (at != std::string_view::npos) {
        const std::size_t start = at + kLineEnd.size();
        const std::size_t eol = head.find(kLineEnd, start);
        if (eol == std::string_view::npos || eol == start) break;  // the empty line ends the head
        const std::string_view line = head.substr(start, eol - start);
        const std::size_t colon = line.find(':');
        if (colon != std::string_view::npos && EqualNoCase(line.substr(0, colon), name)) {
            RtspHeader header;
            header.start = start;
            header.end = eol + kLineEnd.size();
            header.value = Trim(line.substr(colon + 1));
            return header;
        }
        at = eol;
    }
    return {};
}

int64_t RtspContentLength(std::string_view head) {
    const RtspHeader header = FindRtspHeader(head, "Content-Length");
    if (!header.Found()) return 0;
    // An empty value is an error, unlike a missing header, which means no body. Nine digits give
    // at most 999999999, so the sum below cannot overflow.
    if (header.value.empty() || header.value.size() > kMaxContentLengthDigits) return -1;
    int64_t value = 0;
    for (char c : header.value) {
        if (c < '0' || c > '9') return -1;
        value = value * 10 + (c - '0');
    }
    return value;
}

bool IsRtspSuccess(std::string_view head) {
    const std::string_view line = RtspFirstLine(head);
    if (!StartsWithNoCase(line, "RTSP/")) return false;
    const std::size_t space = line.find(' ');
    // The code must end the line or be followed by a space: "RTSP/1.0 200" and "RTSP/1.0 200 OK"
    // pass, "RTSP/1.0 2000" does not. The match on "200" proves that three characters follow the
    // space, so the index below stays in range.
    return space != std::string_view::npos && line.substr(space + 1, 3) == "200" &&
           (line.size() == space + 4 || line[space + 4] == ' ');
}

// The space in the prefix makes the method match whole, so "SETUPX" is refused.
bool IsRtspSetup(std::string_view head) { return StartsWithNoCase(RtspFirstLine(head), "SETUP "); }

// Three passes over the entries put the preference of kinds above the order of the offer. For
// "RTP/AVP;unicast;client_port=5000-5001,x-real-rdt/tcp" the second entry wins.
RtspTransport ChooseRtspTransport(std::string_view value) {
    const std::vector<std::string_view> entries = Split(value, ',');
    RtspTransport chosen;
    for (std::string_view entry : entries) {
        if (!StartsWithNoCase(entry, "x-real-rdt/udp")) continue;
        int ports[2];
        if (!ParsePorts(FindParam(entry, "client_port"), ports)) continue;  // no port: not usable
        chosen.kind = RtspTransportKind::kRealUdp;
        // The second port that ParsePorts derives is left out, because this kind uses a single
        // port; clientPorts[1] stays 0.
        chosen.clientPorts[0] = ports[0];
        chosen.entry = entry;
        return chosen;
    }
    for (std::string_view entry : entries) {
        if (!StartsWithNoCase(entry, "x-real-rdt/tcp")) continue;
        chosen.kind = RtspTransportKind::kRealTcp;
        chosen.entry = entry;
        return chosen;
    }
    for (std::string_view entry : entries) {
        bool tcp = false;
        if (!IsRtpProfile(entry, tcp)) continue;
        if (tcp) {
            // Without interleaved channels the entry is passed over and the search goes on with
            // the next one.
            if (!HasParam(entry, "interleaved")) continue;
            chosen.kind = RtspTransportKind::kRtpTcp;
        } else {
            if (HasParam(entry, "multicast") ||
                !ParsePorts(FindParam(entry, "client_port"), chosen.clientPorts)) {
                continue;
            }
            chosen.kind = RtspTransportKind::kRtpUdp;
        }
        chosen.entry = entry;
        return chosen;
    }
    return {};
}

std::string RewriteSetupRequest(std::string_view head, const RtspTransport& chosen, const int proxyPorts[2]) {
    const RtspHeader line = FindRtspHeader(head, "Transport");
    if (!line.Found()) return std::string(head);
    char text[64];
    std::string replacement;
    switch (chosen.kind) {
        case RtspTransportKind::kRealUdp:
            // The longest result, with a five-digit port, takes 56 bytes with its NUL and fits the
            // buffer.
            std::snprintf(text, sizeof text, "Transport: x-real-rdt/udp;client_port=%d;mode=play\r\n",
                          proxyPorts[0]);
            replacement = text;
            break;
        case RtspTransportKind::kRealTcp:
            replacement = "Transport: x-real-rdt/tcp;mode=play\r\n";
            break;
        case RtspTransportKind::kRtpUdp:
            // The null server ports keep a server_port parameter from being added to the request.
            replacement = "Transport: " + RebuildEntry(chosen.entry, proxyPorts, nullptr) + "\r\n";
            break;
        case RtspTransportKind::kRtpTcp:
            replacement = "Transport: " + chosen.entry + "\r\n";
            break;
        case RtspTransportKind::kNone:
            return std::string(head);
    }
    return ReplaceLine(head, line, replacement);
}

bool ReadSetupAnswer(std::string_view head, const RtspTransport& chosen, int serverPorts[2]) {
    const RtspHeader session = FindRtspHeader(head, "Session");
    const RtspHeader transport = FindRtspHeader(head, "Transport");
    if (!session.Found() || session.value.empty() || !transport.Found()) return false;
    // TCP kinds have no media ports to read, so serverPorts keeps what the caller put there.
    if (!IsUdpTransport(chosen.kind)) return true;
    // An answer names the transport the server settled on, so just its first entry is read;
    // RewriteSetupAnswer uses the same one.
    const std::string_view entry = Split(transport.value, ',').front();
    return ParsePorts(FindParam(entry, "server_port"), serverPorts);
}

std::string RewriteSetupAnswer(std::string_view head, const RtspTransport& chosen, const int proxyPorts[2]) {
    const RtspHeader line = FindRtspHeader(head, "Transport");
    if (!line.Found()) return std::string(head);
    char text[96];
    std::string replacement;
    switch (chosen.kind) {
        case RtspTransportKind::kRealUdp:
            // The player sees its own port again, and the proxy's port stands where the server's
            // was.
            std::snprintf(text, sizeof text, "Transport: x-real-rdt/udp;client_port=%d;server_port=%d\r\n",
                          chosen.clientPorts[0], proxyPorts[0]);
            replacement = text;
            break;
        case RtspTransportKind::kRealTcp:
            replacement = "Transport: x-real-rdt/tcp;interleaved=0\r\n";
            break;
        case RtspTransportKind::kRtpUdp:
            // Both port pairs are swapped here. With player ports 5000-5001 and proxy ports
            // 6000-6001, an answer with "client_port=6000-6001;server_port=7000-7001" leaves with
            // "client_port=5000-5001;server_port=6000-6001".
            replacement =
                "Transport: " + RebuildEntry(Split(line.value, ',').front(), chosen.clientPorts, proxyPorts) +
                "\r\n";
            break;
        // Interleaved RTP travels inside the control connection, so there are no ports to replace
        // and the answer passes unchanged.
        case RtspTransportKind::kRtpTcp:
        case RtspTransportKind::kNone:
            return std::string(head);
    }
    return ReplaceLine(head, line, replacement);
}
