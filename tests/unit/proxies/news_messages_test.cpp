/*
 * Checks how the news proxy takes its login line apart: CommandArgument removes the command word,
 * SplitLogin cuts what is left into account and host, and PlainText refuses text with control
 * octets.
 */
#include "proxies/news_messages.h"

#include <gtest/gtest.h>

TEST(NewsMessages, CommandWordsAreMatchedWithoutRegardToCase) {
    struct Case {
        const char* line;
        bool matches;
        const char* argument;
    } cases[] = {
        {"AUTHINFO USER alice#news.example", true, "alice#news.example"},
        {"authinfo user alice#news", true, "alice#news"},
        {"AuthInfo User ", true, ""},
        {"AUTHINFO USER", false, ""},  // the space belongs to the word
        {"AUTHINFO PASS secret", false, ""},
        {" AUTHINFO USER a#b", false, ""},
    };
    for (const Case& c : cases) {
        std::string argument;
        // The word ends with its space, so "AuthInfo User " matches with an empty argument and the
        // same line without the space does not match.
        EXPECT_EQ(news::CommandArgument(c.line, news::kUserCommand, argument), c.matches) << c.line;
        if (c.matches) EXPECT_EQ(argument, c.argument) << c.line;
    }
}

// An account may hold a "#" of its own: "team#b#news" gives "team#b" and "news". Only a missing
// "#" fails; an empty account or host still counts as a split.
TEST(NewsMessages, LoginSplitsAtTheLastHash) {
    struct Case {
        const char* argument;
        bool ok;
        const char* account;
        const char* host;
    } cases[] = {
        {"alice#news.example.org", true, "alice", "news.example.org"},
        {"#news.example.org", true, "", "news.example.org"},
        {"team#b#news", true, "team#b", "news"},
        {"alice#", true, "alice", ""},
        {"alice@news", false, "", ""},
        {"", false, "", ""},
    };
    for (const Case& c : cases) {
        std::string account, host;
        EXPECT_EQ(news::SplitLogin(c.argument, account, host), c.ok) << c.argument;
        if (!c.ok) continue;
        EXPECT_EQ(account, c.account) << c.argument;
        EXPECT_EQ(host, c.host) << c.argument;
    }
    EXPECT_TRUE(news::PlainText("p@ss word#1"));
    EXPECT_FALSE(news::PlainText("a\rQUIT"));
    EXPECT_FALSE(news::PlainText(std::string("a\0b", 3)));
    EXPECT_FALSE(news::PlainText("tab\there"));
}
