// The MMS command messages as the streaming proxy sees them, their UTF-16LE texts, the
// transport request it rewrites, and the rewrite of a recording into padded media packets.
// No I/O.
//
// A command message is a 16-octet header (octet 0 is 1; octets 8-11 hold the number of octets
// that follow the header, little-endian) and a body. Offsets count from the start of the message.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "runtime/host_name.h"

namespace mms {

inline constexpr std::size_t kHeaderSize = 16;
inline constexpr std::size_t kBufferSize = 4096;
inline constexpr std::size_t kMaxBodySize = kBufferSize - kHeaderSize;
inline constexpr std::size_t kLengthOffset = 8;
// In a server's message: "/j" here asks the proxy to take the media data by UDP.
inline constexpr std::size_t kSwitchFlagOffset = 24;
// In the player's first message: a text with "Host: " and the server's name.
inline constexpr std::size_t kHostTextOffset = 52;
// In the player's transport request: "\\address\transport\port".
inline constexpr std::size_t kTransportTextOffset = 60;
inline constexpr int kDefaultPort = 1755;
// Host names longer than this are refused.
inline constexpr std::size_t kMaxHostLength = kMaxHostNameLength;

// The whole message's size (header and body) from its header, or 0 when the body would not
// fit the 4096-octet buffer.
std::size_t MessageSize(const uint8_t header[kHeaderSize]);
bool HasSwitchFlag(const uint8_t* message, std::size_t size);

// The UTF-16LE text from offset up to its NUL or the end of the message, as UTF-8. Empty when
// the message ends before offset.
std::string TextAt(const uint8_t* message, std::size_t size, std::size_t offset);
// Writes text as UTF-16LE with a NUL at offset. False (nothing written) when it would not fit
// in the message's size.
bool WriteTextAt(uint8_t* message, std::size_t size, std::size_t offset, const std::string& text);

// The server named in the first message's text: after "Host: ", with ":port" or port 1755.
// The host is given in its canonical spelling (a numeric address dotted). False without
// "Host: ", with a name that is not a host name or address (control characters, blanks), or a
// port outside 1-65535.
bool FindServer(const std::string& text, std::string& host, int& port);

// A transport request's text: it begins with two backslashes.
bool IsTransportRequest(const std::string& text);
struct TransportText {
    std::string address;
    std::string transport;  // "TCP" or "UDP" as the player wrote it
    std::string port;
};
// Splits the text after its two backslashes at the next backslash and the one after it.
bool SplitTransport(const std::string& text, TransportText& out);
// "\\address\transport\port"
std::string FormatTransport(const std::string& address, const std::string& transport, int port);

// Turns a recording (the first datagram without its 8-octet header, then whole datagrams) into
// media packets padded with zeros to 7686 octets, the datagram headers removed.
std::string RewriteRecording(const std::string& data);

}  // namespace mms
