// Fixed texts of the POP3 proxy and the SMTP relay.
#pragma once

#include <strings.h>

#include <initializer_list>
#include <string>
#include <string_view>

// --- POP3 ---
// The version text fills the %s.
inline constexpr const char* kPop3Greeting = "+OK Qorvane %s POP3 Service Ready\r\n";
inline constexpr const char* kPop3BadCommand = "-ERR bad command\r\n";
inline constexpr const char* kPop3ServerUser = "USER %s\r\n";
inline constexpr const char* kPop3LogProtocol = "POP3";
// Server host, mailbox name.
inline constexpr const char* kPop3LogDetail = "Connect Host:%s-User:%s";
inline constexpr const char* kSpamHeaderName = "X-Qorvane-AntiSpamRBL: ";
inline constexpr int kPop3DefaultPort = 110;

// --- SMTP ---
inline constexpr const char* kSmtpGreeting = "220 Qorvane %s SMTP Service Ready\r\n";
// The host name fills the %s.
inline constexpr const char* kSmtpEhloReply = "250-%s\r\n250 AUTH LOGIN\r\n";
inline constexpr const char* kSmtpOk = "250 OK\r\n";
inline constexpr const char* kSmtpOutOfOrder = "503 command out of order\r\n";
inline constexpr const char* kSmtpBadArgument = "501 command argument is not acceptable\r\n";
inline constexpr const char* kSmtpClosed = "221 SMTP SERVICE CLOSED\r\n";
inline constexpr const char* kSmtpUserPrompt = "334 VXNlcm5hbWU6\r\n";
inline constexpr const char* kSmtpPasswordPrompt = "334 UGFzc3dvcmQ6\r\n";
inline constexpr const char* kSmtpAuthFailed = "535 authentication failed\r\n";
inline constexpr const char* kSmtpServerAuthFailed = "535 ESMTP authentication failed\r\n";
inline constexpr const char* kSmtpAnonymousOk = "235 OK\r\n";
inline constexpr const char* kSmtpServerEhlo = "EHLO %s\r\n";
inline constexpr const char* kSmtpServerHelo = "HELO %s\r\n";
inline constexpr const char* kSmtpServerAuthLogin = "AUTH LOGIN\r\n";
inline constexpr const char* kSmtpServerStartTls = "STARTTLS\r\n";
inline constexpr const char* kSmtpLogProtocol = "SMTP";
// Server host, account name (the trailing space belongs to the text).
inline constexpr const char* kSmtpLogDetailUser = "Connect Host:%s-User:%s ";
inline constexpr const char* kSmtpLogDetail = "Connect Host:%s ";
// Used when the system reports no host name.
inline constexpr const char* kSmtpFallbackHostName = "Qorvane";
inline constexpr int kSmtpDefaultPort = 25;

// Whether text begins with prefix, compared without regard to case.
inline bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && strncasecmp(text.data(), prefix.data(), prefix.size()) == 0;
}

// pattern with each "%s" replaced, in turn, by the next of values (nothing for a missing one).
std::string FillText(std::string_view pattern, std::initializer_list<std::string_view> values);
