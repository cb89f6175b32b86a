// Echo requests and replies of the Telnet gateway's ping.
#include "proxies/telnet_ping.h"

#include <atomic>

namespace telnet {

namespace {

constexpr uint8_t kEchoRequestType = 8;
constexpr uint8_t kEchoReplyType = 0;
constexpr std::size_t kEchoHeaderSize = 8;
constexpr uint8_t kFirstDataOctet = 32;

std::atomic<uint16_t> gIdentifier{1};
std::atomic<uint16_t> gSequence{1};

// Reads the high octet first, so 0x12 0x34 gives 0x1234 whatever the host's byte order.
uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }

void Put16(uint8_t* p, uint16_t value) {
    p[0] = static_cast<uint8_t>(value >> 8);
    p[1] = static_cast<uint8_t>(value);
}

}  // namespace

// Carries above 16 bits are folded back until none remain, since one fold may carry again: 0x1FFFF
// becomes 0x10000, then 1.
uint16_t InternetChecksum(const uint8_t* data, std::size_t size) {
    uint32_t sum = 0;
    for (std::size_t i = 0; i + 1 < size; i += 2) sum += Get16(data + i);
    // An odd last octet counts as the high half of a word padded with 0. The 45-octet request ends
    // in 63, which adds 0x3F00.
    if (size % 2) sum += static_cast<uint32_t>(data[size - 1]) << 8;
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<uint16_t>(~sum);
}

void BuildEchoRequest(uint16_t identifier, uint16_t sequence, uint32_t sendTick,
                      uint8_t (&out)[kEchoRequestSize]) {
    out[0] = kEchoRequestType;
    out[1] = 0;
    // The checksum field must be 0 while the sum is taken; the last step overwrites it.
    Put16(out + 2, 0);
    Put16(out + 4, identifier);
    Put16(out + 6, sequence);
    out[kEchoHeaderSize] = 0;
    for (int i = 0; i < 4; ++i) out[kSendTimeOffset + i] = static_cast<uint8_t>(sendTick >> (8 * i));
    // Data starts at 9 + 4 = 13, so its 32 octets end exactly at the array's 45.
    for (int i = 0; i < kEchoDataBytes; ++i) out[kSendTimeOffset + 4 + i] = static_cast<uint8_t>(kFirstDataOctet + i);
    Put16(out + 2, InternetChecksum(out, kEchoRequestSize));
}

bool MatchEchoReply(const uint8_t* message, std::size_t size, uint16_t identifier, uint16_t sequence,
                    bool checkIdentifier, uint32_t& sendTick) {
    // Thirteen octets cover each read below, so a shorter message is refused before any field is
    // looked at.
    if (size < kSendTimeOffset + 4 || message[0] != kEchoReplyType) return false;
    if (Get16(message + 6) != sequence) return false;
    if (checkIdentifier && Get16(message + 4) != identifier) return false;
    sendTick = 0;
    for (int i = 0; i < 4; ++i) sendTick |= static_cast<uint32_t>(message[kSendTimeOffset + i]) << (8 * i);
    return true;
}

// The atomic step returns the old value, so concurrent pings draw different numbers until the
// counter wraps from 65535 to 0.
uint16_t NextEchoIdentifier() { return gIdentifier.fetch_add(1, std::memory_order_relaxed); }
uint16_t NextEchoSequence() { return gSequence.fetch_add(1, std::memory_order_relaxed); }

}  // namespace telnet
