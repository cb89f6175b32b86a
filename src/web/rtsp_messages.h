// The RTSP relay's pure message handling: where a message head ends, its header lines and body
// length, the choice among the transports a SETUP offers, and the rewrites of the SETUP and its
// answer that send the media through the proxy. No sockets: unit-tested and fuzzed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// A message head must end (with its empty line) within this many octets.
inline constexpr std::size_t kRtspHeadLimit = 4096;

// Length of the head at the start of data, through its empty line ("\r\n\r\n"); 0 while the
// empty line has not come.
std::size_t RtspHeadLength(std::string_view data);

// The first line of head without its line end.
std::string_view RtspFirstLine(std::string_view head);

// One header line of a head: [start, end) covers the line with its CRLF; value is trimmed.
struct RtspHeader {
    std::size_t start = std::string_view::npos;
    std::size_t end = 0;
    std::string_view value;
    bool Found() const { return start != std::string_view::npos; }
};

// The first header line whose name is name (letter case ignored); the first line of the head
// (request or status line) is never a header.
RtspHeader FindRtspHeader(std::string_view head, std::string_view name);

// The body length a head announces: 0 without Content-Length, -1 for a value that is not a
// number of at most 9 digits.
int64_t RtspContentLength(std::string_view head);

// Whether the status line says 200 ("RTSP/1.0 200 ..."; letter case ignored).
bool IsRtspSuccess(std::string_view head);

// Whether the request line's method is SETUP.
bool IsRtspSetup(std::string_view head);

enum class RtspTransportKind {
    kNone,
    kRealUdp,  // x-real-rdt/udp;client_port=p
    kRealTcp,  // x-real-rdt/tcp
    kRtpUdp,   // RTP/AVP or RTP/AVP/UDP, unicast, client_port=a-b
    kRtpTcp,   // RTP/AVP/TCP;interleaved=a-b
};

inline bool IsUdpTransport(RtspTransportKind kind) {
    return kind == RtspTransportKind::kRealUdp || kind == RtspTransportKind::kRtpUdp;
}

// The transport the relay takes from a SETUP's Transport value (entries separated by ","):
// the first x-real-rdt/udp entry with a client port, else the first x-real-rdt/tcp entry, else
// the first RTP/AVP entry it can carry (UDP unicast with a client port, or TCP interleaved).
// clientPorts: the player's RTP and RTCP ports (RTCP is RTP + 1 when the entry names one port;
// x-real-rdt has only the first).
struct RtspTransport {
    RtspTransportKind kind = RtspTransportKind::kNone;
    int clientPorts[2] = {0, 0};
    std::string entry;  // the chosen entry as offered
};
RtspTransport ChooseRtspTransport(std::string_view value);

// The SETUP as it goes to the server: the Transport line replaced by the chosen transport,
// asking for the proxy's ports (proxyPorts, UDP kinds only) instead of the player's.
std::string RewriteSetupRequest(std::string_view head, const RtspTransport& chosen, const int proxyPorts[2]);

// The server's successful SETUP answer: it must carry a Session and a Transport header, and for
// a UDP transport the server's ports (server_port=a[-b]; RTCP is a + 1 when only a is given).
// False when anything is missing.
bool ReadSetupAnswer(std::string_view head, const RtspTransport& chosen, int serverPorts[2]);

// The answer as it goes to the player: the Transport line names the player's own ports and the
// proxy's ports as the server's.
std::string RewriteSetupAnswer(std::string_view head, const RtspTransport& chosen, const int proxyPorts[2]);
