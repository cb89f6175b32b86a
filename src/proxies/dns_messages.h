// DNS messages (RFC 1035) of the DNS responder: the header, name expansion with compression
// pointers, and the responder that turns a query into its answer in place. No I/O: the
// look-up is handed in, so the whole responder is a function of octets and names.
#pragma once

#include <cstddef>
#include <cstdint>

namespace dns {

inline constexpr std::size_t kMessageCapacity = 4096;
inline constexpr std::size_t kHeaderSize = 12;
// An expanded name as text, its terminating NUL included.
inline constexpr std::size_t kMaxNameSize = 1025;
inline constexpr std::size_t kMaxLabelSize = 63;
// Where the question name of every query starts: the target of the answer's owner pointer.
inline constexpr std::size_t kQuestionOffset = kHeaderSize;

inline constexpr uint16_t kTypeA = 1;
inline constexpr uint16_t kTypeMx = 15;
inline constexpr uint16_t kTypeAxfr = 252;
inline constexpr uint16_t kTypeAny = 255;
inline constexpr uint16_t kClassIn = 1;
inline constexpr uint16_t kClassAny = 255;

// Header flag bits (the 16-bit word after the ID).
inline constexpr uint16_t kFlagQr = 0x8000;
inline constexpr uint16_t kFlagTc = 0x0200;
inline constexpr uint16_t kFlagRd = 0x0100;
inline constexpr uint16_t kFlagRa = 0x0080;
inline constexpr uint16_t kRcodeMask = 0x000F;
inline constexpr uint16_t kRcodeFormErr = 1;
inline constexpr int kOpcodeShift = 11;
inline constexpr uint16_t kOpcodeMask = 0x0F;

struct Header {
    uint16_t id = 0;
    uint16_t flags = 0;
    uint16_t qdCount = 0;
    uint16_t anCount = 0;
    uint16_t nsCount = 0;
    uint16_t arCount = 0;

    int Opcode() const { return (flags >> kOpcodeShift) & kOpcodeMask; }
};

// False when fewer than kHeaderSize octets are given.
bool ReadHeader(const uint8_t* message, std::size_t size, Header& out);
void WriteHeader(const Header& header, uint8_t* message);

// Expands the name at offset into text: labels joined by "." ("" for the root). Pointers may
// only lead back to octets before the part of the name being read, so every chain ends.
// end: the offset just past the name where it stands (past its first pointer, if any).
// False for a name that runs past size, a forward or looping pointer, a label type other than
// length or pointer, a label holding "." or NUL, or text of kMaxNameSize octets or more.
bool ExpandName(const uint8_t* message, std::size_t size, std::size_t offset, char (&text)[kMaxNameSize],
                std::size_t& end);

// Writes text (as ExpandName gives it) as uncompressed labels. Octets written, or 0 when it
// does not fit into room or a label is empty or longer than kMaxLabelSize.
std::size_t WriteName(const char* text, uint8_t* out, std::size_t room);

// The system look-up of a name: its first IPv4 address (network order), false when none.
using Resolver = bool (*)(const char* name, uint32_t& address);

// Turns the query in message (length octets received, capacity octets of room) into its
// response in place. Returns the response's length, or 0 when nothing is to be sent: a
// message shorter than a header, a response, a question name that is no host name or that
// does not resolve. A malformed standard query is answered with FORMERR and the header only.
std::size_t Respond(uint8_t* message, std::size_t length, std::size_t capacity, Resolver resolve);

}  // namespace dns
