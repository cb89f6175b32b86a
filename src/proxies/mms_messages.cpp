// Readers and writers of the MMS command messages, and the recording rewrite.
#include "proxies/mms_messages.h"

#include <strings.h>

#include <cstring>
#include <string_view>

#include "runtime/host_name.h"

namespace mms {

namespace {

// Works on whole messages and texts already in memory, with no state kept between calls. Command
// messages are sized from their header first, since the other readers trust the size they are
// given. Their UTF-16LE texts are then decoded to UTF-8, searched or split, and a changed text is
// encoded back over the old one in place. The recording rewrite stands apart: it runs on a
// finished file's content and finds packet borders by searching for repeated octets.
constexpr std::size_t kPaddedPacket = 7687;
constexpr std::size_t kKeyOffset = 7;  // the key begins this many octets before the pattern
constexpr std::size_t kKeySize = 4;

// Expects a code point of at most 0x10FFFF that is not a surrogate; TextAt replaces lone
// surrogates before it calls this.
void AppendUtf8(std::string& out, uint32_t code) {
    if (code < 0x80) {
        out.push_back(static_cast<char>(code));
    } else if (code < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (code >> 6)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else if (code < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (code >> 12)));
        out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (code >> 18)));
        out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    }
}

// The length of the UTF-8 sequence that begins with lead, 0 for an octet that cannot begin one.
std::size_t SequenceLength(unsigned char lead) {
    if (lead < 0x80) return 1;
    if ((lead & 0xE0) == 0xC0) return 2;
    if ((lead & 0xF0) == 0xE0) return 3;
    if ((lead & 0xF8) == 0xF0) return 4;
    return 0;
}

// UTF-8 to UTF-16 code units; an octet that does not begin a whole sequence becomes '?'.
std::u16string ToUtf16(const std::string& text) {
    std::u16string out;
    std::size_t i = 0;
    while (i < text.size()) {
        unsigned char lead = static_cast<unsigned char>(text[i]);
        std::size_t length = SequenceLength(lead);
        // The length test comes first so that the loop below never reads past the end of a cut-off
        // sequence.
        bool valid = length != 0 && i + length <= text.size();
        // The mask keeps the lead's payload bits: 0x1F for two octets, 0x0F for three, 0x07 for
        // four.
        uint32_t code = length == 1 ? lead : lead & (0x7F >> length);
        for (std::size_t k = 1; valid && k < length; ++k) {
            unsigned char next = static_cast<unsigned char>(text[i + k]);
            valid = (next & 0xC0) == 0x80;
            code = (code << 6) | (next & 0x3F);
        }
        if (!valid || code > 0x10FFFF) {
            out.push_back(u'?');
            // Only one octet is skipped, so a sequence cut off after two of its three octets gives
            // two '?'.
            ++i;
            continue;
        }
        i += length;
        if (code >= 0x10000) {
            // U+1F600 leaves 0xF600 here, which becomes the pair D83D DE00.
            code -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 | (code >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 | (code & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(code));
        }
    }
    return out;
}

// Reads leading digits and stops at the first other character, so "1755/x" gives 1755. On failure
// port is left as it was.
bool ParsePort(const std::string& digits, int& port) {
    if (digits.empty()) return false;
    long value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') break;
        value = value * 10 + (c - '0');
        // Checked at each digit, so a long run of digits cannot overflow value.
        if (value > 65535) return false;
    }
    if (value < 1) return false;
    port = static_cast<int>(value);
    return true;
}

}  // namespace

std::size_t MessageSize(const uint8_t header[kHeaderSize]) {
    uint32_t length = static_cast<uint32_t>(header[kLengthOffset]) |
                      static_cast<uint32_t>(header[kLengthOffset + 1]) << 8 |
                      static_cast<uint32_t>(header[kLengthOffset + 2]) << 16 |
                      static_cast<uint32_t>(header[kLengthOffset + 3]) << 24;
    // ReadCommand copies this many octets into a kBufferSize buffer, so the limit keeps that copy
    // in bounds: a body of 4080 gives exactly 4096.
    if (length > kMaxBodySize) return 0;
    return kHeaderSize + length;
}

// Compares two adjacent single octets, not UTF-16 units.
bool HasSwitchFlag(const uint8_t* message, std::size_t size) {
    return size >= kSwitchFlagOffset + 2 && message[kSwitchFlagOffset] == '/' &&
           message[kSwitchFlagOffset + 1] == 'j';
}

std::string TextAt(const uint8_t* message, std::size_t size, std::size_t offset) {
    std::string out;
    std::size_t at = offset;
    // Needs a whole unit, so an odd last octet is ignored.
    while (at + 2 <= size) {
        uint32_t unit = message[at] | (message[at + 1] << 8);
        at += 2;
        if (unit == 0) break;
        if (unit >= 0xD800 && unit <= 0xDBFF && at + 2 <= size) {
            uint32_t low = message[at] | (message[at + 1] << 8);
            // When no low surrogate follows, only the first unit is used up; the next one is
            // decoded on its own.
            if (low >= 0xDC00 && low <= 0xDFFF) {
                at += 2;
                AppendUtf8(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
                continue;
            }
        }
        AppendUtf8(out, unit >= 0xD800 && unit <= 0xDFFF ? '?' : unit);
    }
    return out;
}

bool WriteTextAt(uint8_t* message, std::size_t size, std::size_t offset, const std::string& text) {
    std::u16string units = ToUtf16(text);
    std::size_t needed = (units.size() + 1) * 2;
    // The offset is tested first because the unsigned subtraction would wrap. "\\host\TCP\1755" is
    // 15 units, 32 octets with its NUL, so at offset 60 the message must have at least 92.
    if (offset > size || size - offset < needed) return false;
    uint8_t* at = message + offset;
    for (char16_t unit : units) {
        *at++ = static_cast<uint8_t>(unit & 0xFF);
        *at++ = static_cast<uint8_t>(unit >> 8);
    }
    at[0] = 0;
    at[1] = 0;
    return true;
}

bool FindServer(const std::string& text, std::string& host, int& port) {
    static const std::string kHostMark = "Host: ";
    std::size_t mark = text.find(kHostMark);
    if (mark == std::string::npos) return false;
    std::string rest = text.substr(mark + kHostMark.size());
    std::size_t colon = rest.find(':');
    port = kDefaultPort;
    // Without a colon, everything after the mark is taken as the name.
    if (colon != std::string::npos) {
        if (!ParsePort(rest.substr(colon + 1), port)) return false;
        rest.resize(colon);
    }
    // The name goes into the request log and to the connector: it must be a host name or
    // address, and a numeric address is given in its dotted form.
    char canonical[kMaxHostLength + 1];
    // host is assigned only after this succeeds, whereas port may already have changed when the
    // function returns false.
    if (!CanonicalHostName(rest, canonical, sizeof canonical)) return false;
    host = canonical;
    return true;
}

bool IsTransportRequest(const std::string& text) {
    return text.size() >= 2 && text[0] == '\\' && text[1] == '\\';
}

// For "\\host\TCP\1755" the separators are at 6 and 10, giving "host", "TCP" and "1755". out is
// filled only once both are found, and the port text is not checked.
bool SplitTransport(const std::string& text, TransportText& out) {
    if (!IsTransportRequest(text)) return false;
    std::size_t first = text.find('\\', 2);
    if (first == std::string::npos) return false;
    std::size_t second = text.find('\\', first + 1);
    if (second == std::string::npos) return false;
    out.address = text.substr(2, first - 2);
    out.transport = text.substr(first + 1, second - first - 1);
    out.port = text.substr(second + 1);
    return true;
}

std::string FormatTransport(const std::string& address, const std::string& transport, int port) {
    return "\\\\" + address + "\\" + transport + "\\" + std::to_string(port);
}

std::string RewriteRecording(const std::string& data) {
    const std::size_t end = data.size();
    // Holds NUL octets, so the search must be given its length explicitly.
    char pattern[] = {'\x82', '\x00', '\x00', '\x11', '\x5D'};
    bool switched = false;
    std::string out;
    out.reserve(end + end / 4);
    std::size_t w = 0;
    while (w < end) {
        // The key lies 7 octets before the pattern, so a pattern closer than that to the start
        // of the data is passed over rather than read before the data.
        std::size_t found = std::string_view(data).find(std::string_view(pattern, sizeof pattern),
                                                        w < kKeyOffset ? kKeyOffset : w);
        if (found == std::string::npos) {
            out.append(data, w, std::string::npos);
            break;
        }
        // These four octets serve as the mark of a datagram header; each later occurrence ends one
        // packet.
        const std::string key = data.substr(found - kKeyOffset, kKeySize);
        bool advanced = false;
        while (w < end) {
            std::size_t at = data.find(key, w);
            // A key right at w would make distance 0, and distance - 1 would wrap.
            if (at == std::string::npos || at == w) break;
            std::size_t distance = at - w;
            // The octet before the key belongs to the 8-octet header and is dropped; the step of
            // distance + 7 below drops the other seven.
            out.append(data, w, distance - 1);
            // With distance 1001, 1000 octets are copied and 6686 zeros added, 7686 in all. A zero
            // first header octet leaves the packet unpadded, and longer packets are not cut.
            if (data[w + distance - 1] != 0 && distance < kPaddedPacket)
                out.append(kPaddedPacket - distance, '\0');
            w += distance + kKeyOffset;
            advanced = true;
        }
        // A key within the last seven octets moves w past the end, where the append below would
        // throw.
        if (w >= end) break;
        // A second pattern that moves nothing on would repeat the same search for ever.
        if (switched && !advanced) {
            out.append(data, w, std::string::npos);
            break;
        }
        // The next search uses the second pattern, which may yield another key; the packet still
        // pending at w is written by a later pass.
        pattern[3] = '\x09';
        switched = true;
    }
    return out;
}

}  // namespace mms
