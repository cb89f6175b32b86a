// Stored form of passwords: each byte c of the clear text becomes the three digits of K - c.
#include "config/password_scramble.h"

#include <cstring>

#include "config/fixed_text.h"

namespace {

// The scrambling constant; changing it makes every stored password unreadable.
constexpr int kScrambleConstant = 617;
static_assert(kScrambleConstant >= 255 && kScrambleConstant <= 999, "three digits, at least 255");

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::string ScramblePassword(const std::string& clear) {
    std::string stored;
    stored.reserve(clear.size() * 3);
    for (char ch : clear) {
        int n = kScrambleConstant - static_cast<unsigned char>(ch);
        stored += static_cast<char>('0' + n / 100);
        stored += static_cast<char>('0' + n / 10 % 10);
        stored += static_cast<char>('0' + n % 10);
    }
    return stored;
}

std::string UnscramblePassword(const std::string& stored) {
    std::string clear;
    clear.reserve(stored.size() / 3);
    for (std::size_t i = 0; i + 3 <= stored.size(); i += 3) {  // a trailing partial group is ignored
        const char* g = stored.data() + i;
        if (!IsDigit(g[0]) || !IsDigit(g[1]) || !IsDigit(g[2])) continue;
        int code = kScrambleConstant - ((g[0] - '0') * 100 + (g[1] - '0') * 10 + (g[2] - '0'));
        // A group that no byte scrambles to (damaged file) is dropped rather than turned into
        // a NUL or a wrapped-around byte.
        if (code < 1 || code > 255) continue;
        clear += static_cast<char>(code);
    }
    return clear;
}

void ScramblePassword(char* text, std::size_t capacity) {
    if (!text || capacity == 0) return;
    std::string stored = ScramblePassword(std::string(text, strnlen(text, capacity)));
    // Cut to whole groups, so that what is kept unscrambles to a prefix of the password.
    std::size_t keep = (capacity - 1) / 3 * 3;
    if (stored.size() > keep) stored.resize(keep);
    CopyText(text, capacity, stored);
}

void UnscramblePassword(char* text, std::size_t capacity) {
    if (!text || capacity == 0) return;
    CopyText(text, capacity, UnscramblePassword(std::string(text, strnlen(text, capacity))));
}
