// Host-name checking and the canonical spelling of numeric hosts.
#include "runtime/host_name.h"

#include <cstdio>
#include <cstring>

namespace {

bool IsHostNameChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_';
}

int DigitValue(char c, int base) {
    int value = -1;
    if (c >= '0' && c <= '9') {
        value = c - '0';
    } else if (c >= 'a' && c <= 'f') {
        value = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
        value = c - 'A' + 10;
    }
    // A digit too large for the base is refused too: "8" in base 8 and "f" in base 10 both give
    // -1.
    return value < base ? value : -1;
}

// One part of a numeric address: "0x" followed by at least one hex digit, "0" followed by octal
// digits, or decimal digits. False for anything else or a value above 32 bits.
bool ParsePart(std::string_view part, uint64_t& value) {
    int base = 10;
    if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
        base = 16;
        part.remove_prefix(2);
    } else if (part.size() >= 2 && part[0] == '0') {
        // Only a part of two or more characters is octal, so a lone "0" stays a decimal zero.
        base = 8;
        part.remove_prefix(1);
    }
    // Catches a bare "0x" as well as the empty part that a leading, doubled or trailing dot
    // leaves.
    if (part.empty()) return false;
    value = 0;
    for (char c : part) {
        int digit = DigitValue(c, base);
        if (digit < 0) return false;
        value = value * static_cast<uint64_t>(base) + static_cast<uint64_t>(digit);
        // Tested after every digit, so the value never exceeds 32 bits before the next
        // multiplication and the 64-bit arithmetic cannot overflow.
        if (value > 0xFFFFFFFFu) return false;
    }
    return true;
}

}  // namespace

bool IsValidHostName(std::string_view text) {
    if (text.empty() || text.size() > kMaxHostNameLength) return false;
    // Labels are not empty; only the root's dot may end the name.
    if (text.front() == '.' || text.find("..") != std::string_view::npos) return false;
    for (char c : text) {
        if (!IsHostNameChar(c)) return false;
    }
    return true;
}

bool ParseDottedIpv4(std::string_view text, uint32_t& address) {
    uint32_t value = 0;
    for (int part = 0; part < 4; ++part) {
        if (part > 0) {
            if (text.empty() || text.front() != '.') return false;
            text.remove_prefix(1);
        }
        int digits = 0;
        uint32_t number = 0;
        // Reads up to four digits so that a fourth is seen and refused below, while number stays
        // at 9999 or less.
        while (!text.empty() && text.front() >= '0' && text.front() <= '9' && digits < 4) {
            number = number * 10 + static_cast<uint32_t>(text.front() - '0');
            text.remove_prefix(1);
            ++digits;
        }
        if (digits == 0 || digits > 3 || number > 255) return false;
        value = (value << 8) | number;
    }
    // Anything left over, such as a blank or a fifth part, refuses the text; address is written
    // only on success.
    if (!text.empty()) return false;
    address = value;
    return true;
}

bool ParseNumericIpv4(std::string_view text, uint32_t& address) {
    uint64_t parts[4];
    int count = 0;
    for (;;) {
        // Refuses a fifth part before it could be stored past the end of parts.
        if (count == 4) return false;
        const std::size_t dot = text.find('.');
        if (!ParsePart(text.substr(0, dot), parts[count])) return false;
        ++count;
        if (dot == std::string_view::npos) break;
        text.remove_prefix(dot + 1);
    }
    // Every part but the last is one octet; the last fills the octets that remain.
    uint64_t host = 0;
    for (int i = 0; i + 1 < count; ++i) {
        if (parts[i] > 0xFF) return false;
        host |= parts[i] << (24 - 8 * i);
    }
    // For 127.1 there are two parts, so the last has 24 bits: 127 << 24 | 1 is 0x7F000001.
    const int lastBits = 32 - 8 * (count - 1);
    const uint64_t last = parts[count - 1];
    if (lastBits < 32 && last >= (uint64_t{1} << lastBits)) return false;
    host |= last;
    // Splitting by shifts and copying the octets gives network order on any host.
    const uint8_t octets[4] = {static_cast<uint8_t>(host >> 24), static_cast<uint8_t>(host >> 16),
                               static_cast<uint8_t>(host >> 8), static_cast<uint8_t>(host)};
    std::memcpy(&address, octets, sizeof address);
    return true;
}

bool CanonicalHostName(std::string_view text, char* out, std::size_t capacity) {
    if (capacity == 0) return false;
    // From here on, every failure leaves out as an empty string.
    out[0] = '\0';
    if (!IsValidHostName(text)) return false;
    // Must come before the numeric reading: the empty part after the dot in "127.0.0.1." would
    // make ParseNumericIpv4 fail, and the address would pass as a name.
    if (text.back() == '.') text.remove_suffix(1);
    if (text.empty()) return false;
    uint32_t address = 0;
    if (ParseNumericIpv4(text, address)) {
        uint8_t octets[4];
        std::memcpy(octets, &address, sizeof octets);
        int n = std::snprintf(out, capacity, "%u.%u.%u.%u", octets[0], octets[1], octets[2], octets[3]);
        if (n < 0 || static_cast<std::size_t>(n) >= capacity) {
            out[0] = '\0';
            return false;
        }
        return true;
    }
    // A name as long as capacity is refused as well, since the NUL needs one more character.
    if (text.size() >= capacity) return false;
    std::memcpy(out, text.data(), text.size());
    out[text.size()] = '\0';
    return true;
}
