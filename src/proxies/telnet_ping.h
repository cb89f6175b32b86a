// The Telnet gateway's ping: the echo request it sends, the reply it accepts, the process-wide
// request counters and the output lines. No I/O.
#pragma once

#include <cstddef>
#include <cstdint>

namespace telnet {

inline constexpr std::size_t kEchoRequestSize = 45;
inline constexpr int kEchoDataBytes = 32;
inline constexpr int kEchoRequests = 5;
inline constexpr int kEchoWaitMs = 2000;
// Offset of the send time inside the ICMP message.
inline constexpr std::size_t kSendTimeOffset = 9;

inline constexpr const char* kPinging = "Pinging %s [%s] with %d bytes of data:\r\n";
inline constexpr const char* kReply = "Reply[%d] from: %s: bytes=%d time=%ldms TTL=%d\r\n";
inline constexpr const char* kTimedOut = "Request Timed Out\r\n";
inline constexpr const char* kHostNotFound = "Host not found: %s\r\n";
inline constexpr const char* kSocketError = "%s - WSAError: %ld\r\n";
inline constexpr const char* kPingNotPermitted =
    "ping needs a raw ICMP socket or an ICMP datagram socket, and this process may open neither\r\n";

// Internet checksum (RFC 1071) over size octets.
uint16_t InternetChecksum(const uint8_t* data, std::size_t size);

// The 45-octet echo request: type 8, code 0, checksum, identifier, sequence, a 0 octet, the
// send tick (little-endian) and the octets 32 to 63.
void BuildEchoRequest(uint16_t identifier, uint16_t sequence, uint32_t sendTick, uint8_t (&out)[kEchoRequestSize]);

// Whether the ICMP message is the echo reply to the request with this sequence (and, when
// checkIdentifier, this identifier: a raw socket sees every ICMP message of the host, the
// kernel's datagram socket sets and checks the identifier itself). sendTick: the time the
// reply echoes back.
bool MatchEchoReply(const uint8_t* message, std::size_t size, uint16_t identifier, uint16_t sequence,
                    bool checkIdentifier, uint32_t& sendTick);

// The process-wide counters, each starting at 1 and moving on by one per request.
uint16_t NextEchoIdentifier();
uint16_t NextEchoSequence();

}  // namespace telnet
