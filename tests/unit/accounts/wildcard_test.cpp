// Whole-text wildcard matching as the site and URL filters use it.
#include "accounts/wildcard.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct Case {
    const char* text;
    const char* pattern;
    bool match;
};

TEST(WildcardMatch, Table) {
    const Case cases[] = {
        {"www.example.com:443", "*.example.com:*", true},
        {"example.com:443", "*.example.com:*", false},    // the dot is required
        {"WWW.Example.COM:80", "*.example.com:*", true},  // letters without regard to case
        {"abc", "abc", true},
        {"abc", "ab", false},  // the whole text must match
        {"ab", "abc", false},
        {"abc", "a?c", true},
        {"ac", "a?c", false},  // '?' is exactly one character
        {"abc", "*", true},
        {"abc", "***", true},
        {"abc", "a*", true},
        {"abc", "*c", true},
        {"abc", "*b", false},
        {"aXbXbc", "a*bc", true},  // needs back-tracking past the first "b"
        {"mississippi", "m*iss*ppi", true},
        {"mississippi", "m*iss*ppx", false},
        {"host:80", "host:8?", true},
        {"host:8080", "host:80", false},
        {"", "*", false},    // empty text never matches
        {"abc", "", false},  // empty pattern never matches
        {"", "", false},
        {":80", ":*", true},  // an empty site item (":*") matches only a site without host
        {"intranet:80", ":*", false},
        {"http://a.com/x.exe?y", "*.exe*", true},
        {"http://a.com/x.ex", "*.exe*", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(WildcardMatch(c.text, c.pattern), c.match)
            << '"' << c.text << "\" vs \"" << c.pattern << '"';
}

TEST(WildcardMatch, NullNeverMatches) {
    EXPECT_FALSE(WildcardMatch(nullptr, "*"));
    EXPECT_FALSE(WildcardMatch("a", nullptr));
}

TEST(WildcardMatch, ManyStarsOnALongTextStayQuick) {
    // Back-tracking only to the last star keeps this linear-ish; a recursive matcher would not end.
    std::string text(20000, 'a');
    std::string pattern;
    for (int i = 0; i < 50; ++i) pattern += "*a";
    pattern += "*b";
    EXPECT_FALSE(WildcardMatch(text.c_str(), pattern.c_str()));
    text.back() = 'b';
    EXPECT_TRUE(WildcardMatch(text.c_str(), pattern.c_str()));
}

}  // namespace
