// The engine side of the console requests.
#include "host/channel_dispatch.h"

#include <cstring>
#include <mutex>

#include "accounts/account_manager.h"
#include "accounts/client_messages.h"
#include "config/settings.h"
#include "runtime/proxy_engine.h"
#include "runtime/worker_pool.h"

namespace {

// Carries out the console's requests in the engine's process and encodes the answers.
// DispatchConsoleRequest chooses the action by command code: numbers go back through IntReply, the
// two lists through ServiceList and ClientList, and commands without an answer give nullopt.
// Start, stop, re-apply and the reloads hold EngineActionLock while they run. The other commands
// do not take it, so they need not wait for a long start or stop.
std::string IntReply(int64_t value) {
    std::string out;
    PutInt32(out, static_cast<int32_t>(value));
    return out;
}

// Indexed by the value of EngineService, so the names must stay in the order of that enumeration.
// A surplus name fails to compile, but a missing one leaves a null pointer at the end.
constexpr const char* kServiceNames[kServiceCount] = {"HTTP", "Admin",   "FTP",          "SMTP",
                                                      "POP3", "News",    "Telnet",       "SOCKS",
                                                      "DNS",  "PortMap", "Housekeeping", "Accounts"};

std::string ServiceList() {
    std::vector<ServiceEntry> entries;
    ProxyEngine& engine = ProxyEngine::Instance();
    for (int i = 0; i < kServiceCount; ++i) {
        ListeningService* service = engine.GetService(static_cast<EngineService>(i));
        // A service that has no object is left out, so an entry's place in the list does not
        // identify it; its name does.
        if (service == nullptr) continue;
        entries.push_back({kServiceNames[i], service->Port(), service->IsRunning() ? 1 : 0});
    }
    return EncodeServiceList(entries);
}

std::string ClientList() {
    std::vector<uint32_t> addresses;
    std::vector<int> counts;
    std::vector<std::string> names;
    // The three lists run in parallel: element i of each belongs to the same client. The loop
    // below counts by addresses, so the other two must be at least as long.
    AccountManager::Instance().ListClientAddresses(addresses, counts, names, 1);
    std::vector<ClientEntry> entries;
    for (std::size_t i = 0; i < addresses.size(); ++i) entries.push_back({addresses[i], counts[i], names[i]});
    return EncodeClientList(entries);
}

}  // namespace

// The static is created on first use, and the language makes that thread-safe, so callers need not
// care about initialisation order. The mutex is not recursive: a thread that holds it must not
// dispatch a start, stop, re-apply or reload.
std::mutex& EngineActionLock() {
    static std::mutex lock;
    return lock;
}

std::optional<std::string> DispatchConsoleRequest(const ChannelMessage& message) {
    AccountManager& accounts = AccountManager::Instance();
    // Taken before the switch for all commands, though only the per-user queries use it.
    const std::string name = FieldString(message.payload);
    switch (message.command) {
        case kEngineStart: {
            std::lock_guard<std::mutex> guard(EngineActionLock());
            ProxyEngine::Instance().StartAll();
            return std::nullopt;
        }
        case kEngineStop: {
            std::lock_guard<std::mutex> guard(EngineActionLock());
            ProxyEngine::Instance().StopAll();
            return std::nullopt;
        }
        case kEngineReapply: {
            std::lock_guard<std::mutex> guard(EngineActionLock());
            ProxyEngine::Instance().ReapplyAll();
            return std::nullopt;
        }
        case kReloadAccounts: {
            std::lock_guard<std::mutex> guard(EngineActionLock());
            accounts.LoadAccounts();
            // Requested after the load and under the same lock, so no other engine action comes
            // between the two.
            accounts.RequestRecheck();
            return std::nullopt;
        }
        case kReloadSettings: {
            std::lock_guard<std::mutex> guard(EngineActionLock());
            gSettings.Load();
            return std::nullopt;
        }
        case kTrafficDelta:
            return IntReply(accounts.TakeTrafficDelta(name.c_str(), 1));
        case kUserSessionCount:
            return IntReply(accounts.CountUserSessions(name.c_str(), 1));
        case kSessionCount:
            return IntReply(accounts.CountSessions(1));
        case kOnlineUserCount:
            return IntReply(accounts.CountOnlineUsers(1));
        case kClientAddressList:
            return ClientList();
        case kUserReceived:
        case kUserSent:
        case kUserTotal:
            // The command code itself is passed on to select the figure, so GetUserTraffic must
            // know the same three codes.
            return IntReply(accounts.GetUserTraffic(name.c_str(), message.command, 1));
        case kServiceStatus:
            return ServiceList();
        case kKillClient: {
            uint32_t ip = 0;  // as stored: network byte order
            // Copied bytewise because the payload need not be aligned for a uint32_t; the byte
            // order stays as it arrived.
            std::memcpy(&ip, message.payload.data(), sizeof ip);
            return IntReply(WorkerPool::Instance().KillByClientIp(ip));
        }
        case kSaveTrafficFile:
            accounts.SaveTrafficFile();
            return std::nullopt;
        case kSendClientMessage: {
            const std::string_view payload(message.payload);
            // The first kRecipientField bytes hold the recipient and the rest the text; the view
            // splits them without copying the payload.
            ClientMessageBoard::Instance().Post(FieldString(payload.substr(0, kRecipientField)),
                                                FieldString(payload.substr(kRecipientField)));
            return std::nullopt;
        }
        default:
            return std::nullopt;  // also LogLine and ShowMessage, which only the console receives
    }
}
