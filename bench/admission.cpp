// Admission and the traffic hook at scale: admissions per second against 10,000 accounts whose
// matching account is the last one, and the cost of one OnTraffic call with 1,000 sessions.
// The last two lines are "admit us: X" and "ontraffic ns: Y".
#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "accounts/account_manager.h"
#include "config/settings.h"
#include "runtime/job_slot.h"
#include "runtime/listening_service.h"

namespace {

constexpr int kAccounts = 10000;
constexpr int kSessions = 1000;
constexpr int kAdmissions = 20000;
constexpr long kTrafficCalls = 5000000;

// A web service that is never started; Admit only asks its kind.
class BenchService : public ListeningService {
  public:
    BenchService() { running.store(1); }
    void HandleConnection(JobSlot&) override {}
    int ServiceKind() const override { return kKindWww; }
};

double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

std::string UserName(int i) {
    char name[32];
    std::snprintf(name, sizeof name, "user%05d", i);
    return name;
}

JobSlot MakeSlot(ListeningService& service, int sock, int port) {
    JobSlot slot;
    slot.state.store(kSlotRunning);
    slot.socket.store(sock);
    slot.service = &service;
    slot.clientAddress.sin_family = AF_INET;
    slot.clientAddress.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    slot.clientAddress.sin_port = htons(static_cast<uint16_t>(port));
    return slot;
}

// Accounts identified by address (byIp) or by user name and password; only the last one
// matches the client of the address test.
std::vector<Account> MakeAccounts(bool byIp) {
    std::vector<Account> accounts(kAccounts);
    for (int i = 0; i < kAccounts; ++i) {
        Account& a = accounts[static_cast<std::size_t>(i)];
        std::snprintf(a.UserName, sizeof a.UserName, "%s", UserName(i).c_str());
        std::snprintf(a.Password, sizeof a.Password, "secret%05d", i);
        std::snprintf(a.DisableDateTime, sizeof a.DisableDateTime, "2099-01-01 00:00:00");
        a.MaxConn = -1;
        a.BandWidth = -1;
        if (byIp) {
            a.EnableIPAddress = 1;
            uint32_t low = i == kAccounts - 1 ? 0x7F000000u : 0x0A000000u + static_cast<uint32_t>(i) * 256;
            a.IPAddressLow = htonl(low);
            a.IPAddressHigh = htonl(low + 255);
        } else {
            a.EnableUserPassword = 1;
        }
    }
    return accounts;
}

// Microseconds per admission (Admit with a new session, then EndSession).
double MeasureAdmission(AccountManager& manager, JobSlot& slot, const char* user, const char* password) {
    if (manager.Admit(user, password, slot, 0) != 1) {
        std::fprintf(stderr, "admission refused: the benchmark is broken\n");
        return -1;
    }
    manager.EndSession(slot);
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kAdmissions; ++i) {
        manager.Admit(user, password, slot, 0);
        manager.EndSession(slot);
    }
    return Seconds(start) * 1e6 / kAdmissions;
}

}  // namespace

int main() {
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) return 1;
    gSettings.SaveUserData = 0;
    BenchService service;
    AccountManager manager;
    manager.AuthModel = 1;

    manager.SetAccounts(MakeAccounts(true));
    JobSlot slot = MakeSlot(service, pair[0], 40000);
    double byIp = MeasureAdmission(manager, slot, nullptr, nullptr);

    manager.SetAccounts(MakeAccounts(false));
    std::string last = UserName(kAccounts - 1);
    std::string lastPassword = "secret" + last.substr(4);
    double byPassword = MeasureAdmission(manager, slot, last.c_str(), lastPassword.c_str());
    if (byIp < 0 || byPassword < 0) return 1;
    std::printf("accounts: %d (the last one matches)\n", kAccounts);
    std::printf("admissions/s by address: %.0f\n", 1e6 / byIp);
    std::printf("admissions/s by user name and password: %.0f\n", 1e6 / byPassword);

    std::vector<JobSlot> slots;
    slots.reserve(kSessions);
    for (int i = 0; i < kSessions; ++i) {
        slots.push_back(MakeSlot(service, pair[0], 20000 + i));
        std::string user = UserName(i * (kAccounts / kSessions));
        std::string password = "secret" + user.substr(4);
        if (manager.Admit(user.c_str(), password.c_str(), slots.back(), 0) != 1) return 1;
    }
    std::printf("sessions: %d\n", manager.CountSessions(1));
    auto start = std::chrono::steady_clock::now();
    for (long i = 0; i < kTrafficCalls; ++i) {
        // A spread of sessions, as many workers relaying at once would give.
        JobSlot& s = slots[static_cast<std::size_t>((i * 7919) % kSessions)];
        manager.OnTraffic(s, 4096, static_cast<int>(i & 1));
    }
    double trafficNs = Seconds(start) * 1e9 / kTrafficCalls;
    for (JobSlot& s : slots) manager.EndSession(s);
    close(pair[0]);
    close(pair[1]);

    std::printf("admit us: %.2f\n", std::max(byIp, byPassword));
    std::printf("ontraffic ns: %.1f\n", trafficNs);
    return 0;
}
