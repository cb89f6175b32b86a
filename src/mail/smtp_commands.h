// Pure readers of the SMTP service: the client command table, the AUTH LOGIN credential lines
// and the reply lines of a real server. No I/O.
#pragma once

#include <string>
#include <string_view>

// Codes in the order the command words are tried (the first prefix that matches wins).
enum SmtpCommand {
    kSmtpHelo = 0,
    kSmtpMailFrom = 1,
    kSmtpRset = 2,
    kSmtpNoop = 3,
    kSmtpQuit = 4,
    kSmtpRcptTo = 5,
    kSmtpData = 6,
    kSmtpEhlo = 7,
    kSmtpAuthLogin = 8,
    kSmtpUnknown = 9
};

// Finds the command of a client line (matched without regard to case) and its argument: the text
// after the command word (the whole line for kSmtpUnknown), trimmed at both ends of "\r\n", " ",
// "<", ">", "\n", "\r" and " ", each removed completely before the next is looked at.
SmtpCommand ParseSmtpCommand(std::string_view line, std::string& argument);

// Decodes one base64 line of the AUTH LOGIN exchange. A leading "+ " is skipped; a line that
// begins with a carriage return decodes to nothing; groups of four are decoded up to the end of
// the text, a CR or LF, or a group ending in "=". False for a character outside the alphabet, a
// group cut short, or a line that was not ended (longer than the line buffer).
bool DecodeCredential(std::string_view line, std::string& decoded);

enum class ReplyLine { kMore, kLast, kUnexpected };

// One line of a server reply that must carry code (three digits): kUnexpected when it does not
// begin with code; kMore when the code is followed by "-"; kLast otherwise (a space, or a bare
// code with nothing after it).
ReplyLine ClassifyReply(std::string_view line, std::string_view code);

// Whether a line of an EHLO reply announces the extension keyword (for example "STARTTLS").
bool ReplyAnnounces(std::string_view line, std::string_view keyword);
