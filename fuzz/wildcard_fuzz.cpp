// WildcardMatch on arbitrary text and pattern: no crash, no read past either text, and the same
// answer as a plain dynamic-programming matcher.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "accounts/wildcard.h"

namespace {

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// match[i][j]: text[i..] matches pattern[j..].
bool Reference(const std::string& text, const std::string& pattern) {
    if (text.empty() || pattern.empty()) return false;
    std::size_t n = text.size(), m = pattern.size();
    std::vector<std::vector<char>> match(n + 1, std::vector<char>(m + 1, 0));
    match[n][m] = 1;
    for (std::size_t j = m; j-- > 0;) match[n][j] = pattern[j] == '*' && match[n][j + 1];
    for (std::size_t i = n; i-- > 0;) {
        for (std::size_t j = m; j-- > 0;) {
            char p = pattern[j];
            if (p == '*')
                match[i][j] = match[i][j + 1] || match[i + 1][j];
            else
                match[i][j] = (p == '?' || Lower(p) == Lower(text[i])) && match[i + 1][j + 1];
        }
    }
    return match[0][0] != 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size > 512) return 0;  // the reference is quadratic
    std::string input(reinterpret_cast<const char*>(data), size);
    std::size_t split = input.find('\n');
    std::string text = input.substr(0, split);
    std::string pattern = split == std::string::npos ? std::string() : input.substr(split + 1);
    // Both are C texts: an embedded NUL ends them.
    text = text.c_str();
    pattern = pattern.c_str();
    if (WildcardMatch(text.c_str(), pattern.c_str()) != Reference(text, pattern)) std::abort();
    return 0;
}
