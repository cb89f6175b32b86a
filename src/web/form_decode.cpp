// The form decoder of the web administration.
#include "web/form_decode.h"

#include <strings.h>

#include <cstdint>

namespace {

// A result of -1 marks a character that is no hexadecimal digit, so FormDecode can test both
// digits of an escape before it uses either.
int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The lead byte's high bits give the sequence length, and each later byte carries six bits. For
// 0x20AC the three-byte branch writes E2 82 AC. ReferenceAt has already ruled out surrogates and
// values above 0x10FFFF.
void AppendUtf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// At text[at] == '&': the length of a "&#digits;" reference naming a character, else 0.
std::size_t ReferenceAt(const std::string& text, std::size_t at, uint32_t& cp) {
    if (at + 3 >= text.size() || text[at + 1] != '#') return 0;
    std::size_t i = at + 2;
    uint32_t value = 0;
    std::size_t digits = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
        value = value * 10 + static_cast<uint32_t>(text[i] - '0');
        // Checking after each digit keeps value small enough that the next multiplication by ten
        // cannot overflow, however long the digit run is.
        if (value > 0x10FFFF) return 0;
        ++i;
        ++digits;
    }
    if (digits == 0 || i >= text.size() || text[i] != ';') return 0;
    if (value == 0 || (value >= 0xD800 && value <= 0xDFFF)) return 0;
    cp = value;
    return i + 1 - at;
}

}  // namespace

void FormDecode(std::string& text) {
    std::string bytes;
    bytes.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '+') {
            bytes += ' ';
        } else if (c == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 && HexValue(text[i + 2]) >= 0) {
            bytes += static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
            i += 2;
        } else {
            bytes += c;
        }
    }
    // References need a second pass because their own characters may arrive escaped:
    // "%26%238364%3B" becomes "&#8364;" only once the first pass is complete.
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        uint32_t cp = 0;
        std::size_t length = bytes[i] == '&' ? ReferenceAt(bytes, i, cp) : 0;
        if (length == 0) {
            out += bytes[i];
            continue;
        }
        AppendUtf8(out, cp);
        // The loop's own ++i supplies the last step past the ";".
        i += length - 1;
    }
    text = std::move(out);
}

bool GetFormField(std::string_view body, std::string_view name, std::string& value) {
    std::size_t start = std::string_view::npos;
    if (body.size() > name.size() && body[name.size()] == '=' &&
        strncasecmp(body.data(), name.data(), name.size()) == 0) {
        start = name.size() + 1;
    } else {
        std::string needle;
        needle.reserve(name.size() + 2);
        // The leading "&" keeps a name from matching the tail of a longer one: in "uid=5&id=7",
        // looking for "id" finds 7.
        needle.append("&").append(name).append("=");
        std::size_t at = body.find(needle);
        if (at == std::string_view::npos) return false;
        start = at + needle.size();
    }
    // The value is cut out before it is decoded, so an escaped "%26" inside it does not end the
    // field.
    std::size_t end = body.find('&', start);
    value.assign(body.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    FormDecode(value);
    return true;
}
