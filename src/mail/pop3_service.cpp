// The POP3 handler: greeting, the USER line that names mailbox and server, the login at the
// server (with STLS on the server leg when it is offered), then the relay.
#include "mail/pop3_service.h"

#include <strings.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "accounts/account_manager.h"
#include "config/settings.h"
#include "config/text_lookup.h"
#include "mail/mail_login.h"
#include "mail/mail_texts.h"
#include "mail/pop3_answers.h"
#include "mail/server_link.h"

namespace {

// The line buffer: 4096 octets of text and the NUL.
constexpr int kLineBufferSize = 4097;
// A CAPA answer longer than this is not one a POP3 server sends.
constexpr int kMaxCapabilityLines = 100;

bool IsUserLine(const char* line) { return strncasecmp(line, "USER ", 5) == 0; }

// The USER argument without the line end.
std::string_view UserArgument(const char* line, int length) {
    std::string_view argument(line + 5, static_cast<std::size_t>(length - 5));
    while (!argument.empty() && (argument.back() == '\n' || argument.back() == '\r'))
        argument.remove_suffix(1);
    return argument;
}

bool AnnouncesStls(const std::string& line) {
    return StartsWithNoCase(line, "STLS") &&
           (line.size() == 4 || line[4] == '\r' || line[4] == '\n' || line[4] == ' ');
}

}  // namespace

void Pop3Service::HandleConnection(JobSlot& slot) {
    AccountManager& accounts = AccountManager::Instance();
    if (accounts.Admit(nullptr, nullptr, slot, 0) == 0) return;
    Serve(slot);
    accounts.EndSession(slot);
}

void Pop3Service::Serve(JobSlot& slot) {
    int client = slot.socket.load();
    if (!SendText(client, FillText(kPop3Greeting, {kVersionText}).c_str())) return;

    char line[kLineBufferSize];
    int length = sizeof line;
    if (!ReadLine(client, line, length)) return;
    if (!IsUserLine(line)) {
        if (!SendText(client, kPop3BadCommand)) return;
        length = sizeof line;
        if (!ReadLine(client, line, length) || !IsUserLine(line)) return;
    }

    // A line longer than the buffer would leave its rest to be taken for the next command.
    if (line[length - 1] != '\n') return;
    std::string mailbox, server, host;
    int port = kPop3DefaultPort;
    if (!SplitPop3User(UserArgument(line, length), mailbox, server)) return;
    // The server must be a host name fit for a connection and a log line, and the mailbox name
    // must not be able to break the log line or the USER line sent on.
    if (!ParseServerAddress(server, kPop3DefaultPort, host, port) || !PrintableName(mailbox)) return;

    ServerLink link(*this);
    std::string detail = FillText(kPop3LogDetail, {server, mailbox});
    AccountManager::Instance().WriteRequestLog(slot, "", kPop3LogProtocol, detail.c_str());
    if (!link.Connect(host.c_str(), port, kRoutePop3)) return;

    std::string reply;
    if (!link.ReadLine(reply) || !StartsWithNoCase(reply, "+OK")) return;
    if (!SecureLink(link, host)) return;
    if (!link.SendText(FillText(kPop3ServerUser, {mailbox}))) return;

    if (gSettings.AntiSpamRBL) {
        SpamCheckingRelay(slot, link);
    } else {
        link.Relay(slot, client);
    }
}

bool Pop3Service::SecureLink(ServerLink& link, const std::string& host) {
    TlsOptions tls = ConfiguredTlsOptions();
    if (tls.mode == ServerTlsMode::kNever) return true;
    std::string line;
    if (!link.SendText("CAPA\r\n") || !link.ReadLine(line)) return false;
    bool offered = false;
    if (StartsWithNoCase(line, "+OK")) {
        for (int i = 0;; ++i) {
            if (i == kMaxCapabilityLines || !link.ReadLine(line)) return false;
            if (IsAnswerEnd(line)) break;
            offered = offered || AnnouncesStls(line);
        }
    }
    if (!offered) {
        if (tls.mode == ServerTlsMode::kRequired) {
            std::fprintf(stderr, "pop3: %s offers no STLS; TLS is required\n", host.c_str());
            return false;
        }
        return true;
    }
    if (!link.SendText("STLS\r\n") || !link.ReadLine(line) || !StartsWithNoCase(line, "+OK")) return false;
    return link.StartTls(host, tls);
}
