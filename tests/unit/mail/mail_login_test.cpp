/*
 * Checks how a login name that carries its mail server after a hash is taken apart, for POP3 and
 * for SMTP, and how the server part becomes a host and a port. Both splits cut at the last single
 * hash, but a double hash works in opposite ways: POP3 keeps the text before it, SMTP the text
 * after it. A further test covers which names count as printable.
 */
#include "mail/mail_login.h"

#include <gtest/gtest.h>

namespace {

// The fields account and server matter just when ok is true. The name becomes part of the test's
// name, so it must be unique within its list and use letters, digits and underscores.
struct SplitCase {
    const char* name;
    const char* input;
    bool ok;
    const char* account;
    const char* server;
};

class Pop3UserSplit : public testing::TestWithParam<SplitCase> {};

// "alice#pop.one##junk#other" is first cut to "alice#pop.one" and then split.
// "##alice#pop.example" leaves an empty text with no hash to split at, so it is refused. An empty
// server part is accepted.
TEST_P(Pop3UserSplit, CutsAtDoubleHashThenSplitsAtLastHash) {
    const SplitCase& c = GetParam();
    std::string mailbox, server;
    ASSERT_EQ(SplitPop3User(c.input, mailbox, server), c.ok);
    if (!c.ok) return;
    EXPECT_EQ(mailbox, c.account);
    EXPECT_EQ(server, c.server);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Pop3UserSplit,
    testing::Values(SplitCase{"plain", "alice#pop.example.com", true, "alice", "pop.example.com"},
                    SplitCase{"two_hashes_keep_first", "a#b#pop.example", true, "a#b", "pop.example"},
                    SplitCase{"double_hash_ignores_rest", "alice#pop.one##junk#other", true, "alice",
                              "pop.one"},
                    SplitCase{"no_hash", "alice", false, "", ""},
                    SplitCase{"double_hash_at_start", "##alice#pop.example", false, "", ""},
                    SplitCase{"empty_server", "alice#", true, "alice", ""}),
    [](const auto& info) { return std::string(info.param.name); });

class SmtpUserSplit : public testing::TestWithParam<SplitCase> {};

// "junk##bob@x#smtp.example" loses everything up to the double hash before the split. "bob#smtp##"
// has nothing left after it and is refused, whereas an empty account as in "#smtp.example" passes.
TEST_P(SmtpUserSplit, KeepsTextAfterDoubleHashThenSplitsAtLastHash) {
    const SplitCase& c = GetParam();
    std::string account, server;
    ASSERT_EQ(SplitSmtpUser(c.input, account, server), c.ok);
    if (!c.ok) return;
    EXPECT_EQ(account, c.account);
    EXPECT_EQ(server, c.server);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SmtpUserSplit,
    testing::Values(SplitCase{"plain", "bob#smtp.example", true, "bob", "smtp.example"},
                    SplitCase{"prefix_dropped", "junk##bob@x#smtp.example", true, "bob@x", "smtp.example"},
                    SplitCase{"double_hash_at_start", "##bob#smtp.example", true, "bob", "smtp.example"},
                    SplitCase{"empty_account", "#smtp.example", true, "", "smtp.example"},
                    SplitCase{"no_hash", "bob", false, "", ""},
                    SplitCase{"nothing_after_double_hash", "bob#smtp##", false, "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// Without a port the given default of 110 is used, but a colon demands a valid one: 0, 65536,
// "12x" and an empty port are refused.
TEST(ServerAddress, TakesOptionalPortAndRefusesUnsafeHosts) {
    struct Case {
        const char* text;
        bool ok;
        const char* host;
        int port;
    } cases[] = {
        {"pop.example.com", true, "pop.example.com", 110},
        {"127.0.0.1:1995", true, "127.0.0.1", 1995},
        {"mail_1.example", true, "mail_1.example", 110},
        {"host:0", false, "", 0},
        {"host:65536", false, "", 0},
        {"host:12x", false, "", 0},
        {"host:", false, "", 0},
        {":110", false, "", 0},
        {"", false, "", 0},
        {"evil\r\nhost", false, "", 0},
        {"a b", false, "", 0},
        {"../etc", false, "", 0},
    };
    for (const Case& c : cases) {
        std::string host;
        int port = 0;
        EXPECT_EQ(ParseServerAddress(c.text, 110, host, port), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(host, c.host) << c.text;
            EXPECT_EQ(port, c.port) << c.text;
        }
    }
    // The longest host accepted is 255 characters; one more is refused.
    std::string host;
    int port = 0;
    EXPECT_FALSE(ParseServerAddress(std::string(256, 'a'), 110, host, port));
    EXPECT_TRUE(ParseServerAddress(std::string(255, 'a'), 110, host, port));
}

TEST(PrintableName, RefusesControlCharacters) {
    EXPECT_TRUE(PrintableName("alice@example.com"));
    EXPECT_TRUE(PrintableName(""));
    EXPECT_FALSE(PrintableName("alice\r\nX"));
    // The explicit length keeps the zero byte inside the string; built from the plain literal it
    // would be just "a" and pass.
    EXPECT_FALSE(PrintableName(std::string("a\0b", 3)));
    EXPECT_FALSE(PrintableName("tab\there"));
}

}  // namespace
