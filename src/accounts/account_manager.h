// The one owner of the access mode, the account, schedule and filter lists, the sessions and
// the MAC cache. It is also a port-0 service whose job is the re-check loop.
//
// The class is implemented over several files, one concept each: account_store.cpp (load,
// save, list copies), admission.cpp, sessions.cpp (sessions, traffic, bandwidth, traffic
// file, console queries, re-check loop), web_filter.cpp, request_log.cpp,
// client_identification.cpp.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "accounts/account.h"
#include "runtime/listening_service.h"

struct SessionCopy;

class AccountManager : public ListeningService {
public:
    AccountManager();
    ~AccountManager() override;

    // The process-wide instance; it installs OnTraffic as the traffic hook and PacesTraffic as
    // its query.
    static AccountManager& Instance();

    // --- used by every service handler ---
    // 1 admitted (session begun unless recheckOnly), 0 refused (notice sent), -1 user name and
    // password needed (nothing sent). userName and password may be null.
    int Admit(const char* userName, const char* password, JobSlot& slot, int recheckOnly);
    // Removes the first session with the slot's client address.
    void EndSession(JobSlot& slot);
    // The account name of the slot's session; false (userName untouched) when it has none.
    bool SessionUserName(const JobSlot& slot, std::string& userName) const {
        return FindSessionUser(slot, userName);
    }
    // Whether the admitted client must still give user name and password (1 with no session).
    int SessionNeedsPassword(JobSlot& slot);
    // The traffic hook: counts the bytes for the slot's account and paces it. Always 0.
    int OnTraffic(JobSlot& slot, int count, int direction);
    // Whether OnTraffic paces the slot's blocks in this direction (its account has a bandwidth
    // limit that applies to the direction); the relay then reads in nominal blocks.
    bool PacesTraffic(const JobSlot& slot, int direction);
    // Each returns 1 when the request is blocked (the notice has been sent), 0 when it may go on.
    int CheckSiteFilter(JobSlot& slot, const char* host, int port, const char* referer);
    int CheckUrlFilter(JobSlot& slot, const char* url);
    int CheckContentFilter(JobSlot& slot, const char* text);
    // protocol: "HTTP", "HTTPS", "SOCKS5", ...; userName may be empty.
    void WriteRequestLog(JobSlot& slot, const char* userName, const char* protocol, const char* content);
    // Asks the re-check loop to apply changed rights to running connections.
    void RequestRecheck();

    // --- the store ---
    int LoadAccounts();
    int SaveAccounts();
    // SaveAccounts in its two steps, for a caller that must not wait on the channel (the
    // desktop console): the file (1 written, 0 failed, memory unchanged either way), then the
    // accounts-changed command to the other process.
    int WriteAccountsFile();
    void AnnounceAccountsChanged();
    void GetAccounts(std::vector<Account>& out) const;
    void SetAccounts(const std::vector<Account>& in);
    void GetSchedules(std::vector<TimeSchedule>& out) const;
    void SetSchedules(const std::vector<TimeSchedule>& in);
    void GetFilters(std::vector<WebFilterRecord>& out) const;
    void SetFilters(const std::vector<WebFilterRecord>& in);
    void ApplyGroupToMembers(int groupIndex);
    bool CheckAdminLogin(const char* userName, const char* password);

    // --- console queries (local 1: this process; 0: over the console channel) ---
    int CountSessions(int local);
    int CountOnlineUsers(int local);
    int CountUserSessions(const char* userName, int local);
    void ListClientAddresses(std::vector<uint32_t>& addresses, std::vector<int>& counts,
                             std::vector<std::string>& userNames, int local);
    int64_t TakeTrafficDelta(const char* userName, int local);
    int64_t GetUserTraffic(const char* userName, int kind, int local);
    void SaveTrafficFile();
    void LoadTrafficFile();

    // The re-check loop.
    void HandleConnection(JobSlot& slot) override;

    // Read by every admission while a reload replaces them: whole words, hence atomics.
    std::atomic<int> AuthModel{1};  // until LoadAccounts; a missing AccInfo.ini gives 0
    std::atomic<int> AuthType{0};
    std::atomic<int> NTUserAuth{0};
    // Written by LoadAccounts under the list lock; read it through SystemLogonGroup().
    char NTDomain[1024] = ".";

private:
    // --- internal contracts between the implementation files ---
    // Keeps a copy of an AccInfo.ini that failed to load before it is replaced (account_store.cpp).
    bool KeepUnreadableAccInfo();
    // A copy of NTDomain taken under the list lock (account_store.cpp).
    std::string SystemLogonGroup() const;
    // Snapshots of the lists, replaced whole by Load/Set (account_store.cpp); never null.
    std::shared_ptr<const std::vector<Account>> AccountsSnapshot() const;
    std::shared_ptr<const std::vector<TimeSchedule>> SchedulesSnapshot() const;
    std::shared_ptr<const std::vector<WebFilterRecord>> FiltersSnapshot() const;
    // The user name of the first session with the slot's client address (sessions.cpp).
    bool FindSessionUser(const JobSlot& slot, std::string& userName) const;
    // Copies today's counters (received, sent, traffic mark) into the records (sessions.cpp).
    void FillTraffic(std::vector<Account>& accounts) const;
    // Admit for a connection of the re-check (serial: its session's serial number, 0 for none):
    // the connection-limit wait then also ends when that session has gone or the loop stops,
    // and answers 1 without a notice (admission.cpp).
    int AdmitSession(const char* userName, const char* password, JobSlot& slot, int recheckOnly,
                     uint64_t serial);
    // Re-admits one copied session; refused now, it is told why and killed (sessions.cpp).
    void RecheckSession(SessionCopy& copy);

    // Each implementation file keeps its state in its own part; see the file list above.
    struct StoreState;
    struct SessionState;
    struct IdentityState;
    struct LogState;
    std::unique_ptr<StoreState> store_;
    std::unique_ptr<SessionState> sessions_;
    std::unique_ptr<IdentityState> identity_;
    std::unique_ptr<LogState> log_;
    friend struct AccountManagerAccess;
};
