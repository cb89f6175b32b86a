// The SMTP service's command table, its credential decoder and the reply-line rule.
#include "mail/smtp_commands.h"

#include <strings.h>

#include <array>

#include "mail/mail_texts.h"
#include "runtime/base64.h"

namespace {

// Reads single lines of an SMTP conversation: client lines become a command code with its
// argument, base64 credential lines become raw bytes, and server replies are sorted into more,
// last or unexpected. The functions share no state, so how far a conversation has come is the
// caller's to track. A word's position in this table is its SmtpCommand value, so table and enum
// must change together.
constexpr std::array<std::string_view, 9> kCommandWords = {
    "HELO", "MAIL FROM:", "RSET", "NOOP", "QUIT", "RCPT TO:", "DATA", "EHLO", "AUTH LOGIN"};

void TrimAll(std::string_view& text, std::string_view piece) {
    while (text.size() >= piece.size() && text.substr(0, piece.size()) == piece)
        text.remove_prefix(piece.size());
    while (text.size() >= piece.size() && text.substr(text.size() - piece.size()) == piece) {
        text.remove_suffix(piece.size());
    }
}

}  // namespace

SmtpCommand ParseSmtpCommand(std::string_view line, std::string& argument) {
    int code = kSmtpUnknown;
    std::string_view rest = line;
    for (std::size_t i = 0; i < kCommandWords.size(); ++i) {
        if (StartsWithNoCase(line, kCommandWords[i])) {
            code = static_cast<int>(i);
            rest = line.substr(kCommandWords[i].size());
            break;
        }
    }
    // The order peels the layers from outside in: " <a@b> \r\n" loses the line end, then the
    // blanks, then "<" and ">", leaving "a@b". The second pass for blanks takes those that stood
    // inside the brackets.
    for (std::string_view piece : {"\r\n", " ", "<", ">", "\n", "\r", " "}) TrimAll(rest, piece);
    argument.assign(rest);
    return static_cast<SmtpCommand>(code);
}

bool DecodeCredential(std::string_view line, std::string& decoded) {
    decoded.clear();
    // A line that did not end within the buffer was cut: whatever it held is not the credential.
    if (line.empty() || line.back() != '\n') return false;
    if (line.substr(0, 2) == "+ ") line.remove_prefix(2);
    std::size_t end = line.find_first_of("\r\n");
    if (end != std::string_view::npos) line = line.substr(0, end);
    while (!line.empty()) {
        if (line.size() < 4) return false;
        int a = Base64Value(line[0]), b = Base64Value(line[1]);
        if (a < 0 || b < 0) return false;
        // Four characters of six bits give three octets: "QUJD" has the values 16, 20, 9, 3, which
        // join to 65, 66, 67, or "ABC".
        decoded.push_back(static_cast<char>((a << 2) | (b >> 4)));
        // A group with "==" holds one octet and ends the decoding; text after it is not looked at.
        if (line[2] == '=') {
            return line[3] == '=';
        }
        int c = Base64Value(line[2]);
        if (c < 0) return false;
        decoded.push_back(static_cast<char>(((b & 15) << 4) | (c >> 2)));
        if (line[3] == '=') return true;
        int d = Base64Value(line[3]);
        if (d < 0) return false;
        decoded.push_back(static_cast<char>(((c & 3) << 6) | d));
        line.remove_prefix(4);
    }
    return true;
}

ReplyLine ClassifyReply(std::string_view line, std::string_view code) {
    if (line.substr(0, code.size()) != code) return ReplyLine::kUnexpected;
    if (line.size() > code.size() && line[code.size()] == '-') return ReplyLine::kMore;
    return ReplyLine::kLast;
}

bool ReplyAnnounces(std::string_view line, std::string_view keyword) {
    if (line.size() < 4) return false;
    // Skips the three digits and the separator, so "250-STARTTLS" is compared from "STARTTLS" on.
    std::string_view text = line.substr(4);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
        text.remove_suffix(1);
    if (!StartsWithNoCase(text, keyword)) return false;
    // The keyword must end at a blank or the end of the text; otherwise "STARTTLSX" would count as
    // "STARTTLS".
    return text.size() == keyword.size() || text[keyword.size()] == ' ';
}
