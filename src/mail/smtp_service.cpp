// The SMTP handler: the proxy's own command phase, the AUTH LOGIN exchange, the login at the
// real server (on a TLS leg when the server offers STARTTLS), then the relay.
#include "mail/smtp_service.h"

#include <openssl/crypto.h>
#include <strings.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "accounts/account_manager.h"
#include "config/text_lookup.h"
#include "mail/mail_login.h"
#include "mail/mail_texts.h"
#include "mail/server_link.h"
#include "mail/smtp_commands.h"

namespace {

// Carries one client's SMTP session from greeting to relay. HandleConnection admits the slot,
// Serve answers commands until AUTH LOGIN, and LoginExchange takes the credentials, connects to
// the server named in them and hands both sides to the relay. An account name leads to AUTH LOGIN
// at the server, an empty one only to HELO; both paths first pass OpenServerSession, which settles
// TLS before credentials are sent. Replies must be read in step with the commands, because an
// unread one stays on the link for the next reader.
constexpr int kLineBufferSize = 4097;
// Room for the base64 form of a decoded credential line.
constexpr int kEncodedCapacity = 4097;
// A multi-line reply longer than this is not one an SMTP server sends.
constexpr int kMaxReplyLines = 100;
constexpr std::size_t kHostNameSize = 256;

std::string LocalHostName() {
    char name[kHostNameSize] = {};
    // The array starts zeroed and its last octet is not offered to gethostname, so a name that was
    // cut still ends in a terminator.
    if (::gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return kSmtpFallbackHostName;
    return name;
}

// Reads one reply whose lines all carry code. last: its last line; announces: set when a line
// names keyword (for example STARTTLS in an EHLO reply).
bool ReadReply(ServerLink& link, std::string_view code, std::string* last = nullptr,
               std::string_view keyword = {}, bool* announces = nullptr) {
    std::string line;
    // The bound stops a server that sends continuation lines without end; after 100 lines with no
    // last one the reply counts as failed.
    for (int i = 0; i < kMaxReplyLines; ++i) {
        if (!link.ReadLine(line)) return false;
        ReplyLine kind = ClassifyReply(line, code);
        if (kind == ReplyLine::kUnexpected) return false;
        // The flag is only ever set here, not reset, so the caller must start it at false.
        if (announces && ReplyAnnounces(line, keyword)) *announces = true;
        if (kind == ReplyLine::kLast) {
            if (last) *last = line;
            return true;
        }
    }
    return false;
}

// The capacity matches the longest input: 4096 base64 characters decode to 3072 octets, which
// encode to 4096 characters again, plus the terminator.
std::string Encode(const std::string& text) {
    char encoded[kEncodedCapacity];
    ListeningService::Base64Encode(reinterpret_cast<const unsigned char*>(text.data()),
                                   static_cast<int>(text.size()), encoded, kEncodedCapacity);
    return std::string(encoded) + "\r\n";
}

// Clears a secret before its memory is released.
void Wipe(std::string& secret) {
    // OPENSSL_cleanse is not optimised away as a plain memset before release may be; clear() alone
    // would only reset the length.
    if (!secret.empty()) OPENSSL_cleanse(secret.data(), secret.size());
    secret.clear();
}

}  // namespace

void SmtpService::HandleConnection(JobSlot& slot) {
    AccountManager& accounts = AccountManager::Instance();
    // A slot that is not admitted leaves without EndSession; an admitted one reaches it however
    // Serve returns.
    if (accounts.Admit(nullptr, nullptr, slot, 0) == 0) return;
    Serve(slot);
    accounts.EndSession(slot);
}

void SmtpService::Serve(JobSlot& slot) {
    int client = slot.socket.load();
    if (!SendText(client, FillText(kSmtpGreeting, {kVersionText}).c_str())) return;

    const std::string hostName = LocalHostName();
    bool greeted = false;
    char line[kLineBufferSize];
    std::string argument;
    while (slot.Alive() && IsRunning()) {
        // ReadLine takes the capacity in length and gives back the length of the line, so it must
        // be set again for each round.
        int length = sizeof line;
        if (!ReadLine(client, line, length)) return;
        std::string reply;
        switch (ParseSmtpCommand(std::string_view(line, static_cast<std::size_t>(length)), argument)) {
            case kSmtpEhlo:
                // Only the first EHLO is answered with the greeting; a repeated one is out of
                // order, but the session stays greeted.
                reply = greeted ? kSmtpOutOfOrder : FillText(kSmtpEhloReply, {hostName});
                greeted = true;
                break;
            case kSmtpRset:
            case kSmtpNoop:
                reply = greeted ? kSmtpOk : kSmtpOutOfOrder;
                break;
            case kSmtpQuit:
                SendText(client, kSmtpClosed);
                return;
            case kSmtpAuthLogin:
                if (greeted) {
                    // The command loop is not resumed after a login attempt, whether it worked or
                    // not; the connection ends with it.
                    LoginExchange(slot, hostName);
                    return;
                }
                reply = kSmtpOutOfOrder;
                break;
            // HELO, the mail commands and unknown words end here, greeted or not. Mail commands
            // reach a real server only through the relay after a login.
            default:
                reply = kSmtpBadArgument;
                break;
        }
        if (!SendText(client, reply.c_str())) return;
    }
}

void SmtpService::LoginExchange(JobSlot& slot, const std::string& hostName) {
    int client = slot.socket.load();
    char userLine[kLineBufferSize];
    char passwordLine[kLineBufferSize];
    int userLength = sizeof userLine;
    int passwordLength = sizeof passwordLine;
    if (!SendText(client, kSmtpUserPrompt) || !ReadLine(client, userLine, userLength)) return;
    if (!SendText(client, kSmtpPasswordPrompt) || !ReadLine(client, passwordLine, passwordLength)) return;

    std::string userName, password, account, server, host;
    int port = kSmtpDefaultPort;
    // A user line that does not decode stops the chain, and password then stays empty.
    bool decoded =
        DecodeCredential(std::string_view(userLine, static_cast<std::size_t>(userLength)), userName) &&
        DecodeCredential(std::string_view(passwordLine, static_cast<std::size_t>(passwordLength)), password);
    // The encoded password is wiped before the checks below, so their early return does not leave
    // it on the stack.
    OPENSSL_cleanse(passwordLine, sizeof passwordLine);
    // The account name goes to the request log and the server name to a connection: neither may
    // hold what would break them.
    if (!decoded || !SplitSmtpUser(userName, account, server) || !PrintableName(account) ||
        !ParseServerAddress(server, kSmtpDefaultPort, host, port)) {
        Wipe(password);
        SendText(client, kSmtpAuthFailed);
        return;
    }

    ServerLink link(*this);
    // The steps stop at the first failure, and the client gets the same answer for a failed
    // connection as for a refused login.
    bool loggedIn = link.Connect(host.c_str(), port, kRouteSmtp) &&
                    (account.empty() ? GreetWithHelo(link, host, hostName)
                                     : LoginAtServer(link, host, hostName, account, password));
    // Wiped before the relay starts, since that can last as long as the client's whole session.
    Wipe(password);
    if (!loggedIn) {
        SendText(client, kSmtpServerAuthFailed);
        return;
    }
    std::string detail;
    // With an empty account the server has answered only HELO, so the client's AUTH LOGIN must be
    // answered here. With an account nothing is sent: the server's reply to the second credential
    // is still unread, and Relay passes it on as the client's answer.
    if (account.empty()) {
        if (!SendText(client, kSmtpAnonymousOk)) return;
        detail = FillText(kSmtpLogDetail, {server});
    } else {
        detail = FillText(kSmtpLogDetailUser, {server, account});
    }
    // Logged before Relay, which returns only when the session is over.
    AccountManager::Instance().WriteRequestLog(slot, "", kSmtpLogProtocol, detail.c_str());
    link.Relay(slot, client);
}

bool SmtpService::OpenServerSession(ServerLink& link, const std::string& host, const std::string& hostName,
                                    bool helo) {
    if (!ReadReply(link, "220")) return false;
    TlsOptions tls = ConfiguredTlsOptions();
    // Without TLS the HELO path needs no EHLO; GreetWithHelo sends its own greeting next.
    if (helo && tls.mode == ServerTlsMode::kNever) return true;
    bool offered = false;
    // On the HELO path this EHLO serves only to learn whether STARTTLS is offered.
    if (!link.SendText(FillText(kSmtpServerEhlo, {hostName})) ||
        !ReadReply(link, "250", nullptr, "STARTTLS", &offered)) {
        return false;
    }
    if (tls.mode == ServerTlsMode::kNever) return true;
    // Without an offer, kWhenOffered goes on in plain text, while kRequired gives up before a
    // credential is sent.
    if (!offered) {
        if (tls.mode == ServerTlsMode::kRequired) {
            std::fprintf(stderr, "smtp: %s offers no STARTTLS; TLS is required\n", host.c_str());
            return false;
        }
        return true;
    }
    // The 220 must be read before the handshake, because from then on the octets on the socket
    // belong to TLS. A failed handshake ends the login even under kWhenOffered; there is no return
    // to plain text.
    if (!link.SendText(kSmtpServerStartTls) || !ReadReply(link, "220") || !link.StartTls(host, tls))
        return false;
    // A secured session starts afresh: the server forgets what it was told before.
    if (helo) return true;
    return link.SendText(FillText(kSmtpServerEhlo, {hostName})) && ReadReply(link, "250");
}

bool SmtpService::LoginAtServer(ServerLink& link, const std::string& host, const std::string& hostName,
                                const std::string& account, const std::string& password) {
    std::string prompt;
    if (!OpenServerSession(link, host, hostName, false)) return false;
    if (!link.SendText(kSmtpServerAuthLogin) || !ReadReply(link, "334", &prompt)) return false;
    std::string asked;
    // The text after "334 " names the credential the server wants first. "VXNlcm5hbWU6" decodes to
    // "Username:", of which eight letters are compared without regard to case. Any other prompt,
    // or one that does not decode, makes the password go first.
    bool userFirst = prompt.size() >= 4 && DecodeCredential(std::string_view(prompt).substr(4), asked) &&
                     strncasecmp(asked.c_str(), "USERNAME", 8) == 0;
    std::string encodedAccount = Encode(account);
    std::string encodedPassword = Encode(password);
    // The 334 between the two credentials is read here, but the reply to the second is left on the
    // link for the relay.
    bool sent = link.SendText(userFirst ? encodedAccount : encodedPassword) && ReadReply(link, "334") &&
                link.SendText(userFirst ? encodedPassword : encodedAccount);
    Wipe(encodedPassword);
    return sent;
}

bool SmtpService::GreetWithHelo(ServerLink& link, const std::string& host, const std::string& hostName) {
    // The HELO reply is consumed here, so it does not reach the client, who gets the proxy's own
    // answer instead.
    return OpenServerSession(link, host, hostName, true) &&
           link.SendText(FillText(kSmtpServerHelo, {hostName})) && ReadReply(link, "250");
}
