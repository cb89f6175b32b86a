// Whole-text wildcard matching for the site and URL filters.
#include "accounts/wildcard.h"

namespace {

inline unsigned char Lower(char c) {
    unsigned char u = static_cast<unsigned char>(c);
    return (u >= 'A' && u <= 'Z') ? static_cast<unsigned char>(u + ('a' - 'A')) : u;
}

}  // namespace

// Greedy matching that, on a mismatch, goes back to the last '*' and lets it take one more
// character. Linear in memory, O(text * pattern) at worst, no recursion.
bool WildcardMatch(const char* text, const char* pattern) {
    if (text == nullptr || pattern == nullptr || *text == '\0' || *pattern == '\0') return false;
    const char* t = text;
    const char* p = pattern;
    const char* starPattern = nullptr;  // just after the last '*' seen
    const char* starText = nullptr;     // where the text stood when that '*' matched nothing
    while (*t != '\0') {
        if (*p == '*') {
            starPattern = ++p;
            starText = t;
        } else if (*p != '\0' && (*p == '?' || Lower(*p) == Lower(*t))) {
            ++p;
            ++t;
        } else if (starPattern != nullptr) {
            p = starPattern;
            t = ++starText;
        } else {
            return false;
        }
    }
    while (*p == '*') ++p;
    return *p == '\0';
}
