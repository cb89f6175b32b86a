// The news handler: the proxy's greetings and AUTHINFO dialogue with the newsreader, the
// login at the real server, then the relay.
#include "proxies/news_service.h"

#include <cstdio>
#include <cstring>

#include "accounts/account_manager.h"
#include "config/settings.h"
#include "runtime/host_name.h"
#include "proxies/news_messages.h"
#include "proxies/socks_sockets.h"

namespace {

// Room for a command word and a 4096-octet argument.
constexpr std::size_t kCommandSize = news::kLineSize + 32;

// Overwrites a secret before its storage is given back.
void Wipe(std::string& secret) {
    std::fill(secret.begin(), secret.end(), '\0');
    secret.clear();
}

}  // namespace

void NewsService::HandleConnection(JobSlot& slot) {
    AccountManager& accounts = AccountManager::Instance();
    if (accounts.Admit(nullptr, nullptr, slot, 0) == 0) return;
    std::string account, host, password;
    if (ReadLogin(slot.socket.load(), account, host, password)) Serve(slot, account, host, password);
    Wipe(password);
    accounts.EndSession(slot);
}

bool NewsService::ReadText(int sock, std::string& text) {
    char line[news::kLineSize];
    int length = sizeof line;
    if (!ReadLine(sock, line, length)) return false;
    std::string_view view(line, static_cast<std::size_t>(length));
    if (view.size() >= 2 && view.substr(view.size() - 2) == "\r\n") view.remove_suffix(2);
    text.assign(view);
    return true;
}

bool NewsService::ReadLogin(int client, std::string& account, std::string& host, std::string& password) {
    std::string line, argument;
    if (!SendText(client, news::kGreeting)) return false;
    // Whatever the first command is (MODE READER, usually), the proxy's greeting answers it.
    if (!ReadText(client, line) || !SendText(client, news::kGreeting)) return false;

    if (!ReadText(client, line) || !news::CommandArgument(line, news::kUserCommand, argument)) return false;
    if (!news::SplitLogin(argument, account, host)) return false;
    // The host goes to a log line and a look-up, the account into a command to the server.
    if (!IsValidHostName(host) || !news::PlainText(account)) return false;

    if (!SendText(client, news::kWaitForPass)) return false;
    bool ok = ReadText(client, line) && news::CommandArgument(line, news::kPassCommand, password) &&
              news::PlainText(password);
    Wipe(line);
    return ok;
}

void NewsService::Serve(JobSlot& slot, const std::string& account, const std::string& host,
                        const std::string& password) {
    UniqueFd server = OpenTcpSocket();
    if (!server.Valid()) return;
    char detail[kCommandSize];
    std::snprintf(detail, sizeof detail, news::kLogOpen, host.c_str());
    AccountManager::Instance().WriteRequestLog(slot, "", news::kLogProtocol, detail);
    CascadeRoute route = gSettings.GetCascadeRoute(kRouteOthers);
    SetNoDelay(server.Get());
    if (!ConnectUpstream(server.Get(), host.c_str(), news::kServerPort, &route)) return;

    // The server's greeting and its answer to reader mode are taken whatever their codes.
    std::string reply;
    if (!ReadText(server.Get(), reply)) return;
    if (!SendText(server.Get(), news::kModeReader) || !ReadText(server.Get(), reply)) return;

    int client = slot.socket.load();
    if (!account.empty()) {
        char command[kCommandSize];
        std::snprintf(command, sizeof command, news::kServerUser, account.c_str());
        if (!SendText(server.Get(), command) || !ReadText(server.Get(), reply)) return;
        std::snprintf(command, sizeof command, news::kServerPass, password.c_str());
        bool sent = SendText(server.Get(), command) != 0;
        std::memset(command, 0, sizeof command);
        // The server's answer to the password reaches the client through the relay.
        if (!sent) return;
    } else if (!SendText(client, news::kLoggedInWithoutAccount)) {
        return;
    }
    RelayPump(slot, server.Get(), client);
}
