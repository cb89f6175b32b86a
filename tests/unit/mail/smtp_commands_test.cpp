/*
 * Checks the parsing of both directions of an SMTP dialogue. Client lines are turned into a
 * command code with its argument, and credential lines are decoded from base64. Server replies are
 * compared with an expected code to tell whether more lines follow, and searched for an announced
 * extension.
 */
#include "mail/smtp_commands.h"

#include <gtest/gtest.h>

namespace {

// Command words match in any case, and line ends, blanks and angle brackets around the argument
// are removed. A line that matches no command comes back trimmed but whole as the argument, as
// "AUTH PLAIN xyz" does.
TEST(SmtpCommandTable, FirstMatchingWordWinsAndArgumentIsTrimmed) {
    struct Case {
        const char* line;
        SmtpCommand code;
        const char* argument;
    } cases[] = {
        {"HELO client\r\n", kSmtpHelo, "client"},
        {"helo\r\n", kSmtpHelo, ""},
        {"MAIL FROM:<a@b>\r\n", kSmtpMailFrom, "a@b"},
        {"mail from: <a@b>\r\n", kSmtpMailFrom, "a@b"},
        {"RSET\r\n", kSmtpRset, ""},
        {"NOOP\r\n", kSmtpNoop, ""},
        {"QUIT\r\n", kSmtpQuit, ""},
        {"RCPT TO:<c@d>\r\n", kSmtpRcptTo, "c@d"},
        {"DATA\r\n", kSmtpData, ""},
        {"EHLO box\r\n", kSmtpEhlo, "box"},
        {"ehlo\n", kSmtpEhlo, ""},
        {"AUTH LOGIN\r\n", kSmtpAuthLogin, ""},
        {"auth login dXNlcg==\r\n", kSmtpAuthLogin, "dXNlcg=="},
        {"AUTH PLAIN xyz\r\n", kSmtpUnknown, "AUTH PLAIN xyz"},
        {"MAIL\r\n", kSmtpUnknown, "MAIL"},
        {"STARTTLS\r\n", kSmtpUnknown, "STARTTLS"},
        {"\r\n", kSmtpUnknown, ""},
        // Each piece is removed completely before the next: "> <" is left inside.
        {"HELO <<x> <y>>\r\n", kSmtpHelo, "x> <y"},
    };
    for (const Case& c : cases) {
        std::string argument;
        EXPECT_EQ(ParseSmtpCommand(c.line, argument), c.code) << c.line;
        EXPECT_EQ(argument, c.argument) << c.line;
    }
}

// An empty line is a valid empty credential, and a leading "+ " is skipped. "YWJ" is refused as an
// incomplete group of four, "Y===" because one character cannot make a byte, and "YQ=x" because a
// character follows the padding within its group.
TEST(SmtpCredentialLine, DecodesTheServicesBase64Rules) {
    struct Case {
        const char* line;
        bool ok;
        const char* decoded;
    } cases[] = {
        {"Ym9iI3NtdHAuZXhhbXBsZQ==\r\n", true, "bob#smtp.example"},
        {"cHc=\r\n", true, "pw"},
        {"YWJj\r\n", true, "abc"},
        {"+ YWJj\r\n", true, "abc"},
        {"\r\n", true, ""},
        {"YWJj\n", true, "abc"},
        // Decoding stops at a group that ends with "=".
        {"cHc=YWJj\r\n", true, "pw"},
        {"YW*j\r\n", false, ""},
        {"YWJ\r\n", false, ""},
        {"Y===\r\n", false, ""},
        {"YQ=x\r\n", false, ""},
        {"YWJj", false, ""},  // cut: no line end
    };
    for (const Case& c : cases) {
        std::string decoded;
        EXPECT_EQ(DecodeCredential(c.line, decoded), c.ok) << c.line;
        if (c.ok) {
            EXPECT_EQ(decoded, c.decoded) << c.line;
        }
    }
    std::string decoded;
    // Refused on two counts: there is no line end, and 4094 is no multiple of 4, since 4 * 1023 =
    // 4092 leaves two over.
    std::string overlong(4094, 'A');  // what the line reader hands on of a 4096-octet line
    EXPECT_FALSE(DecodeCredential(overlong, decoded));
}

// A hyphen after the code announces more lines; a blank, a line end or nothing at all marks the
// last one. "25" is too short to match "250".
TEST(SmtpReplyLine, MultiLineRuleAcceptsBareCodes) {
    EXPECT_EQ(ClassifyReply("250-first\r\n", "250"), ReplyLine::kMore);
    EXPECT_EQ(ClassifyReply("250 last\r\n", "250"), ReplyLine::kLast);
    EXPECT_EQ(ClassifyReply("250\r\n", "250"), ReplyLine::kLast);
    EXPECT_EQ(ClassifyReply("250", "250"), ReplyLine::kLast);
    EXPECT_EQ(ClassifyReply("554 no\r\n", "250"), ReplyLine::kUnexpected);
    EXPECT_EQ(ClassifyReply("25\r\n", "250"), ReplyLine::kUnexpected);
    EXPECT_EQ(ClassifyReply("", "220"), ReplyLine::kUnexpected);
}

// The extension must be the whole first word after the code, in any case. STARTTLSX merely begins
// with it, and in "AUTH LOGIN STARTTLS" it is a parameter of another extension.
TEST(SmtpReplyLine, FindsAnnouncedExtensions) {
    EXPECT_TRUE(ReplyAnnounces("250-STARTTLS\r\n", "STARTTLS"));
    EXPECT_TRUE(ReplyAnnounces("250 starttls\r\n", "STARTTLS"));
    EXPECT_FALSE(ReplyAnnounces("250-STARTTLSX\r\n", "STARTTLS"));
    EXPECT_FALSE(ReplyAnnounces("250-AUTH LOGIN STARTTLS\r\n", "STARTTLS"));
    EXPECT_FALSE(ReplyAnnounces("250\r\n", "STARTTLS"));
}

}  // namespace
