// The SOCKS 4, 4a and 5 messages of the SOCKS service, read from and written to octet
// buffers. No I/O: the readers say how many octets a message needs, the handler receives them.
#pragma once

#include <cstddef>
#include <cstdint>

namespace socks {

inline constexpr uint8_t kVersion4 = 4;
inline constexpr uint8_t kVersion5 = 5;
inline constexpr uint8_t kMethodNoAuth = 0x00;
inline constexpr uint8_t kMethodUserPassword = 0x02;
inline constexpr uint8_t kNoAcceptableMethod = 0xFF;

enum Command : uint8_t { kConnect = 1, kBind = 2, kUdpAssociate = 3 };
enum AddressType : uint8_t { kAddressIpv4 = 1, kAddressDomain = 3, kAddressIpv6 = 4 };
enum Reply5Code : uint8_t { kSucceeded = 0, kGeneralFailure = 1, kNotAllowed = 2 };
enum Reply4Code : uint8_t { kGranted = 90, kRejected = 91, kUnreachable = 92 };

inline constexpr std::size_t kMethodSelectionSize = 2;
inline constexpr std::size_t kCredentialsReplySize = 2;
inline constexpr std::size_t kRequest5HeadSize = 10;
inline constexpr std::size_t kReply5Size = 10;
inline constexpr std::size_t kRequest4HeadSize = 8;
inline constexpr std::size_t kReply4Size = 8;
inline constexpr std::size_t kUdpHeaderSize = 10;
// A name of one length octet's worth (255) and its NUL.
inline constexpr std::size_t kNameSize = 256;
inline constexpr std::size_t kMaxUserIdOctets = 255;
inline constexpr std::size_t kMaxSocks4aNameOctets = 246;
// The shortest domain name a request may carry: its first five octets arrive with the head.
inline constexpr std::size_t kMinRequestNameOctets = 3;

// How far a message has come in the octets received so far.
enum class Parse { kComplete, kNeedMore, kInvalid };
struct ParseResult {
    Parse status;
    // kComplete: octets the message took; kNeedMore: octets needed in all (always more than
    // were given); kInvalid: 0. The connection ends without a reply on kInvalid.
    std::size_t size;
};

// --- SOCKS5 ---

struct Greeting {
    uint8_t methodCount = 0;
    bool offersNoAuth = false;
    bool offersUserPassword = false;
};
// data starts at VER, which must be 5.
ParseResult ReadGreeting(const uint8_t* data, std::size_t size, Greeting& out);
// 0x00 only when no password is needed and the client offered it; 0x02 in every other case,
// also when the client did not offer it.
uint8_t ChooseMethod(const Greeting& greeting, bool needsPassword);
void WriteMethodSelection(uint8_t method, uint8_t out[kMethodSelectionSize]);

// RFC 1929 sub-negotiation. VER may be any value; the reply repeats it.
struct Credentials {
    uint8_t version = 0;
    char userName[kNameSize] = {};
    char password[kNameSize] = {};
};
ParseResult ReadCredentials(const uint8_t* data, std::size_t size, Credentials& out);
void WriteCredentialsReply(uint8_t version, uint8_t status, uint8_t out[kCredentialsReplySize]);

struct Request5 {
    uint8_t command = 0;
    uint8_t addressType = 0;
    uint32_t address = 0;       // ATYP 1, network order
    char name[kNameSize] = {};  // ATYP 3, NUL-terminated
    std::size_t nameLength = 0;
    uint16_t port = 0;  // host order
    // The first ten octets as received: the failure reply is made from them.
    uint8_t head[kRequest5HeadSize] = {};
};
// data starts at VER. Invalid (end without a reply): VER not 5, a command other than 1-3, a
// UDP ASSOCIATE without an IPv4 address, a domain name shorter than 3 octets (each known as
// soon as the octets that show it have arrived, without waiting for ten). A CONNECT or
// BIND with an address type other than 1 and 3 is complete after ten octets; the handler
// answers it with the failure reply. Only a domain-name CONNECT or BIND asks for more.
ParseResult ReadRequest5(const uint8_t* data, std::size_t size, Request5& out);
void WriteReply5(uint8_t code, uint32_t address, uint16_t port, uint8_t out[kReply5Size]);
// The request's own first ten octets with REP set to general failure.
void WriteFailureReply5(const Request5& request, uint8_t out[kReply5Size]);

// The header of a UDP ASSOCIATE datagram.
struct UdpHeader {
    uint8_t addressType = 0;
    uint32_t address = 0;  // network order
    char name[kNameSize] = {};
    uint16_t port = 0;     // host order
    std::size_t size = 0;  // octets before the payload
};
// True when the relay parses the datagram: longer than ten octets, both RSV octets zero, and
// ATYP 1, or ATYP 3 with at least one payload octet after the name. FRAG is not examined.
bool ReadUdpHeader(const uint8_t* data, std::size_t size, UdpHeader& out);
// The header put in front of a datagram from a destination: 00 00 00 01, address, port.
void WriteUdpHeader(uint32_t address, uint16_t port, uint8_t out[kUdpHeaderSize]);

// --- SOCKS4 and 4a ---

struct Request4 {
    uint8_t command = 0;
    uint16_t port = 0;     // host order
    uint32_t address = 0;  // network order
    // CONNECT with DSTIP 0.0.0.x: the host name that follows the USERID.
    bool hasName = false;
    char name[kMaxSocks4aNameOctets + 1] = {};
};
// data starts at VN, which must be 4. Needs the USERID up to its NUL (at most 255 octets
// before it), and for a 4a CONNECT the name up to its NUL (at most 246 octets).
ParseResult ReadRequest4(const uint8_t* data, std::size_t size, Request4& out);
void WriteReply4(uint8_t code, uint16_t port, uint32_t address, uint8_t out[kReply4Size]);

// Dotted-decimal text of an address in network order; capacity at least 16.
void FormatIpv4(uint32_t address, char* out, std::size_t capacity);

}  // namespace socks
