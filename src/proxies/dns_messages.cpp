// The DNS responder's reader and writer: header fields, names, and the query-to-answer rules.
#include "proxies/dns_messages.h"

#include <cstring>

#include "runtime/host_name.h"

namespace dns {

namespace {

constexpr uint8_t kLabelTypeMask = 0xC0;
constexpr uint8_t kPointerType = 0xC0;
constexpr std::size_t kPointerSize = 2;
constexpr uint16_t kOwnerPointer = 0xC000 | kQuestionOffset;
// TYPE, CLASS, TTL, RDLENGTH and the four address octets after the owner name.
constexpr std::size_t kRecordTailSize = 14;
constexpr std::size_t kQuestionTailSize = 4;

uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }

void Put16(uint8_t* p, uint16_t value) {
    p[0] = static_cast<uint8_t>(value >> 8);
    p[1] = static_cast<uint8_t>(value);
}

// Sets QR and RA and writes the flags back.
void MarkAnswered(uint8_t* message, Header& header) {
    header.flags |= kFlagQr | kFlagRa;
    Put16(message + 2, header.flags);
}

std::size_t FormatError(uint8_t* message, Header& header) {
    header.flags = static_cast<uint16_t>((header.flags & ~kRcodeMask) | kRcodeFormErr);
    header.qdCount = header.anCount = header.nsCount = header.arCount = 0;
    header.flags |= kFlagQr | kFlagRa;
    WriteHeader(header, message);
    // The counts say the message is a header alone; whatever followed it is not sent back.
    return kHeaderSize;
}

// The answer record: owner, A, IN, TTL 0, four octets of address.
std::size_t WriteRecord(uint8_t* out, std::size_t room, const char* owner, bool compress, uint32_t address) {
    std::size_t ownerSize = 0;
    if (compress) {
        if (room < kPointerSize) return 0;
        Put16(out, kOwnerPointer);
        ownerSize = kPointerSize;
    } else {
        ownerSize = WriteName(owner, out, room);
        if (ownerSize == 0) return 0;
    }
    if (room - ownerSize < kRecordTailSize) return 0;
    uint8_t* p = out + ownerSize;
    Put16(p, kTypeA);
    Put16(p + 2, kClassIn);
    std::memset(p + 4, 0, 4);  // TTL 0: clients do not cache the answer
    Put16(p + 8, 4);
    std::memcpy(p + 10, &address, 4);  // already in network order
    return ownerSize + kRecordTailSize;
}

bool Wanted(uint16_t type, uint16_t klass) {
    return (klass == kClassIn || klass == kClassAny) && (type == kTypeA || type == kTypeAny);
}

}  // namespace

bool ReadHeader(const uint8_t* message, std::size_t size, Header& out) {
    if (size < kHeaderSize) return false;
    out.id = Get16(message);
    out.flags = Get16(message + 2);
    out.qdCount = Get16(message + 4);
    out.anCount = Get16(message + 6);
    out.nsCount = Get16(message + 8);
    out.arCount = Get16(message + 10);
    return true;
}

void WriteHeader(const Header& header, uint8_t* message) {
    Put16(message, header.id);
    Put16(message + 2, header.flags);
    Put16(message + 4, header.qdCount);
    Put16(message + 6, header.anCount);
    Put16(message + 8, header.nsCount);
    Put16(message + 10, header.arCount);
}

bool ExpandName(const uint8_t* message, std::size_t size, std::size_t offset, char (&text)[kMaxNameSize],
                std::size_t& end) {
    std::size_t length = 0;
    std::size_t at = offset;
    // Octets from here on belong to the part of the name being read; a pointer must lead
    // before it, so the start falls with every jump and no chain can return to itself.
    std::size_t partStart = offset;
    bool jumped = false;
    text[0] = '\0';
    for (;;) {
        if (at >= size) return false;
        uint8_t octet = message[at];
        if ((octet & kLabelTypeMask) == kPointerType) {
            if (at + kPointerSize > size) return false;
            std::size_t target = Get16(message + at) & 0x3FFF;
            if (target >= partStart) return false;
            if (!jumped) end = at + kPointerSize;
            jumped = true;
            partStart = at = target;
            continue;
        }
        if ((octet & kLabelTypeMask) != 0) return false;  // the reserved label types
        if (octet == 0) {
            if (!jumped) end = at + 1;
            text[length] = '\0';
            return true;
        }
        std::size_t labelSize = octet;
        if (at + 1 + labelSize > size) return false;
        // The label, and a "." before it unless it is the first: the NUL must still fit.
        std::size_t grow = labelSize + (length > 0 ? 1 : 0);
        if (length + grow >= kMaxNameSize) return false;
        if (length > 0) text[length++] = '.';
        for (std::size_t i = 0; i < labelSize; ++i) {
            char c = static_cast<char>(message[at + 1 + i]);
            if (c == '.' || c == '\0') return false;
            text[length++] = c;
        }
        at += 1 + labelSize;
    }
}

std::size_t WriteName(const char* text, uint8_t* out, std::size_t room) {
    std::size_t written = 0;
    const char* label = text;
    while (*label != '\0') {
        const char* dot = std::strchr(label, '.');
        std::size_t labelSize = dot ? static_cast<std::size_t>(dot - label) : std::strlen(label);
        if (labelSize == 0 || labelSize > kMaxLabelSize || written + 1 + labelSize > room) return 0;
        out[written++] = static_cast<uint8_t>(labelSize);
        std::memcpy(out + written, label, labelSize);
        written += labelSize;
        if (!dot) break;
        label = dot + 1;
        if (*label == '\0') return 0;  // a trailing "." would be an empty label
    }
    if (written + 1 > room) return 0;
    out[written++] = 0;
    return written;
}

std::size_t Respond(uint8_t* message, std::size_t length, std::size_t capacity, Resolver resolve) {
    Header header;
    if (length > capacity || !ReadHeader(message, length, header)) return 0;
    if (header.flags & kFlagQr) return 0;
    header.flags &= static_cast<uint16_t>(~kRcodeMask);
    if (header.Opcode() != 0) {
        // Not a standard query: it goes back as it came, marked as answered.
        MarkAnswered(message, header);
        return length;
    }
    if (header.qdCount != 1 || header.anCount != 0 || header.nsCount != 0 || header.arCount != 0) {
        return FormatError(message, header);
    }
    char name[kMaxNameSize];
    std::size_t nameEnd = 0;
    if (!ExpandName(message, length, kQuestionOffset, name, nameEnd) || nameEnd + kQuestionTailSize > length) {
        return FormatError(message, header);
    }
    uint16_t type = Get16(message + nameEnd);
    uint16_t klass = Get16(message + nameEnd + 2);
    bool compress = true;
    if (type == kTypeAxfr) {
        header.flags &= static_cast<uint16_t>(~kFlagRd);
        compress = false;
    }
    // Only a host name goes to the system's resolver; anything else is as good as unknown.
    uint32_t address = 0;
    if (!IsValidHostName(name) || !resolve(name, address)) return 0;

    // The answer follows the question directly: octets behind it (the counts say there are
    // none) are not sent back.
    std::size_t size = nameEnd + kQuestionTailSize;
    header.anCount = 0;
    if (Wanted(type, klass)) {
        std::size_t record = WriteRecord(message + size, capacity - size, name, compress, address);
        if (record == 0) {
            header.flags |= kFlagTc;
        } else {
            size += record;
            header.anCount = 1;
        }
    }
    header.flags |= kFlagQr | kFlagRa;
    WriteHeader(header, message);
    return size;
}

}  // namespace dns
