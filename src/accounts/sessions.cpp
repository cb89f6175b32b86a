// The on-line sessions: begin and end, the traffic hook that counts and paces each account's
// bytes, the daily traffic file, the questions the services and the console ask, and the
// re-check loop that applies changed rights to running connections.
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_set>
#include <vector>

#include "accounts/account_manager.h"
#include "accounts/local_time.h"
#include "accounts/session_state.h"
#include "accounts/store_state.h"
#include "config/fixed_text.h"
#include "config/host_link.h"
#include "config/runtime_mirrors.h"
#include "config/settings.h"
#include "platform/file_io.h"
#include "runtime/listening_service.h"
#include "runtime/worker_pool.h"

namespace {

constexpr int kRecheckTickMs = 1000;
constexpr int kRecheckSliceMs = 100;
constexpr int kRecheckEveryTicks = 5;
constexpr int kRecheckCycleTicks = 60;
constexpr int64_t kPaceSliceUs = 100000;
constexpr std::size_t kTrafficFileLimit = 64u << 20;
constexpr const char* kTrafficHeader = "username\treceived(byte)\tsent(byte)\r\n";
constexpr int kTrafficReceived = 16;
constexpr int kTrafficSent = 17;
constexpr int kTrafficBoth = 18;

int64_t MonotonicUs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

int64_t MonotonicMsNow() { return MonotonicUs() / 1000; }

// Whether BandWidthControlType paces this direction (0 both, 1 uploads only, 2 downloads only).
bool PacesDirection(int direction) {
    switch (gSettings.BandWidthControlType) {
        case 1:
            return direction == 0;
        case 2:
            return direction == 1;
        default:
            return true;
    }
}

// Waits in slices of at most 100 ms, ending early when the connection is killed or its
// service stops (returns the microseconds that were left then), or when stillDue() says the
// wait no longer holds (returns 0); 0 after a full wait.
template <typename StillDue>
int64_t PaceSleep(const JobSlot& slot, int64_t delayUs, StillDue stillDue) {
    const int64_t until = MonotonicUs() + delayUs;
    for (;;) {
        int64_t left = until - MonotonicUs();
        if (left <= 0) return 0;
        if (!slot.Alive() || (slot.service != nullptr && !slot.service->IsRunning())) return left;
        if (!stillDue()) return 0;
        std::this_thread::sleep_for(std::chrono::microseconds(std::min(left, kPaceSliceUs)));
    }
}

// "<log folder>/data<yyyymmdd>.txt" for today's local date.
std::string TrafficFilePath() {
    const std::tm local = LocalNow();
    char name[64];
    std::snprintf(name, sizeof name, "/data%04d%02d%02d.txt", local.tm_year + 1900, local.tm_mon + 1,
                  local.tm_mday);
    return LogFolder() + name;
}

void AppendTrafficLine(std::string& content, std::string_view name, int64_t received, int64_t sent) {
    char numbers[64];
    std::snprintf(numbers, sizeof numbers, "\t%" PRId64 "\t%" PRId64 "\r\n", received, sent);
    content.append(name);
    content.append(numbers);
}

// Writes the traffic file; a file that cannot be written is skipped.
void WriteTrafficFile(const std::string& path, const std::string& content) {
    std::error_code ignored;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ignored);
    if (!ReplaceFileAtomically(path, content, 0644))
        std::fprintf(stderr, "accounts: cannot write the traffic file %s\n", path.c_str());
}

// A decimal field of the traffic file: its leading digits, 0 when there are none.
int64_t ParseCounter(std::string_view field) {
    int64_t value = 0;
    auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), value);
    (void)end;
    return error == std::errc() && value > 0 ? value : 0;
}

template <std::size_t N>
std::string_view FieldText(const char (&field)[N]) {
    return std::string_view(field, strnlen(field, N));
}

// The automatic dial-up of a beginning session: the host's dial-up layer dials when no line is
// up, and returns when the line is up or the dial failed.
void RequestAutoDial(const char* /*userName*/, const char* /*password*/) {
    if (auto dial = GetHostLink().autoDial) dial();
}

// A console query sent to the engine process (local 0); 0 when there is no answer.
int AskEngine(int command, const char* userName) {
    auto request = GetHostLink().requestEngine;
    if (!request) return 0;
    char field[kUserNameSize] = {};
    int length = 0;
    if (userName != nullptr) {
        std::strncpy(field, userName, kUserNameSize - 1);
        length = static_cast<int>(kUserNameSize);
    }
    return request(command, field, length, 1);
}

// Command codes of the console queries.
constexpr int kAskTrafficDelta = 9;
constexpr int kAskUserSessionCount = 10;
constexpr int kAskSessionCount = 11;
constexpr int kAskOnlineUserCount = 12;

void MaybeAutoDial(const char* userName, const char* password, const Account* account) {
    if (!gSettings.Dial || !gSettings.AutoDial) return;
    bool unknown = std::strcmp(userName, kUnknownUser) == 0;
    if (unknown || (account != nullptr && (account->ServiceMask & kKindDialup) != 0))
        RequestAutoDial(userName, password);
}

// Sleeps up to milliseconds in short slices while the service runs.
void SleepWhileRunning(const ListeningService& service, int milliseconds) {
    for (int slept = 0; slept < milliseconds && service.IsRunning(); slept += kRecheckSliceMs)
        std::this_thread::sleep_for(
            std::chrono::milliseconds(std::min(kRecheckSliceMs, milliseconds - slept)));
}

// The periodic write of OnTraffic: a day without a file yet starts every counter from 0.
void WriteDailyTrafficFile(SessionTable& state, const std::shared_ptr<const AccountTable>& accounts) {
    std::unique_lock<std::mutex> fileGuard(state.fileMutex, std::try_to_lock);
    if (!fileGuard.owns_lock()) return;  // another worker is writing it
    const std::string path = TrafficFilePath();
    struct stat info {};
    const bool newDay = stat(path.c_str(), &info) != 0;
    std::string content = kTrafficHeader;
    {
        std::lock_guard<std::mutex> guard(state.mutex);
        if (newDay) {
            // A new day's counters start at 0; the mark follows so that the next delta is not negative.
            for (auto& [name, traffic] : state.traffic)
                traffic.received = traffic.sent = traffic.trafficMark = 0;
        }
        for (const Account& account : accounts->list) {
            const std::string_view name = FieldText(account.UserName);
            auto it = state.traffic.find(name);
            int64_t received = it == state.traffic.end() ? 0 : it->second.received;
            int64_t sent = it == state.traffic.end() ? 0 : it->second.sent;
            AppendTrafficLine(content, name, received, sent);
        }
    }
    WriteTrafficFile(path, content);
}

}  // namespace

// --- the session table ---

AccountTraffic& SessionTable::TrafficOf(std::string_view name) {
    auto it = traffic.find(name);
    if (it != traffic.end()) return it->second;
    return traffic.emplace(std::string(name), AccountTraffic{}).first->second;
}

void SessionTable::Bind(const std::shared_ptr<const AccountTable>& accounts) {
    for (auto& [name, entry] : traffic) entry.present = false;
    for (const auto& [name, position] : accounts->firstByName) {
        const Account& account = accounts->list[static_cast<std::size_t>(position)];
        AccountTraffic& entry = TrafficOf(name);
        entry.present = true;
        if (entry.bandWidth != account.BandWidth) {
            entry.pace.nextFreeUs = 0;
            ++entry.pace.epoch;
        }
        entry.bandWidth = account.BandWidth;
        entry.enableUserPassword = account.EnableUserPassword;
    }
    bound = accounts;
}

void SessionTable::CopySessions(std::vector<SessionCopy>& out) const {
    out.clear();
    out.reserve(sessions.size());
    for (const auto& [key, session] : sessions) {
        SessionCopy copy;
        copy.userName = FieldText(session.userName);
        copy.password = FieldText(session.password);
        copy.slot = session.slot;
        copy.order = session.order;
        out.push_back(std::move(copy));
    }
    std::sort(out.begin(), out.end(),
              [](const SessionCopy& a, const SessionCopy& b) { return a.order < b.order; });
}

int BeginSession(SessionTable& state, const char* userName, const char* password, const JobSlot& slot,
                 const Account* account, int limit) {
    const ClientKey key = ClientKey::Of(slot.clientAddress);
    {
        std::lock_guard<std::mutex> guard(state.mutex);
        if (state.sessions.count(key) == 0) {
            AccountTraffic& traffic = state.TrafficOf(userName);
            if (limit > 0 && traffic.sessionCount >= limit) return 0;
            Session& session = state.sessions[key];
            CopyText(session.userName, userName);
            CopyText(session.password, password != nullptr ? password : "");
            session.slot = slot;
            session.order = state.nextOrder++;
            session.traffic = &traffic;
            ++traffic.sessionCount;
        }
    }
    // Outside the lock: starting a connection may take its time.
    MaybeAutoDial(userName, password != nullptr ? password : "", account);
    return 1;
}

int CountOtherSessions(SessionTable& state, const char* userName, const JobSlot& slot) {
    std::lock_guard<std::mutex> guard(state.mutex);
    auto entry = state.traffic.find(std::string_view(userName));
    if (entry == state.traffic.end()) return 0;
    int count = entry->second.sessionCount;
    auto own = state.sessions.find(ClientKey::Of(slot.clientAddress));
    if (own != state.sessions.end() && own->second.traffic == &entry->second) --count;
    return count;
}

bool HasSession(const SessionTable& state, const JobSlot& slot) {
    std::lock_guard<std::mutex> guard(state.mutex);
    return state.sessions.count(ClientKey::Of(slot.clientAddress)) != 0;
}

bool IsCurrentSession(const SessionTable& state, const JobSlot& slot, uint64_t serial) {
    std::lock_guard<std::mutex> guard(state.mutex);
    auto it = state.sessions.find(ClientKey::Of(slot.clientAddress));
    return it != state.sessions.end() && it->second.order == serial;
}

UniqueFd DuplicateSessionSocket(const SessionTable& state, const JobSlot& slot, uint64_t serial) {
    std::lock_guard<std::mutex> guard(state.mutex);
    auto it = state.sessions.find(ClientKey::Of(slot.clientAddress));
    if (it == state.sessions.end() || it->second.order != serial) return UniqueFd();
    const int sock = it->second.slot.socket.load();
    if (sock < 0) return UniqueFd();
    return UniqueFd(::fcntl(sock, F_DUPFD_CLOEXEC, 0));
}

// --- the manager's session operations ---

void AccountManager::EndSession(JobSlot& slot) {
    std::lock_guard<std::mutex> guard(sessions_->mutex);
    auto it = sessions_->sessions.find(ClientKey::Of(slot.clientAddress));
    if (it == sessions_->sessions.end()) return;
    --it->second.traffic->sessionCount;
    sessions_->sessions.erase(it);
}

int AccountManager::SessionNeedsPassword(JobSlot& slot) {
    std::shared_ptr<const AccountTable> accounts = store_->Accounts();
    std::lock_guard<std::mutex> guard(sessions_->mutex);
    auto it = sessions_->sessions.find(ClientKey::Of(slot.clientAddress));
    if (it == sessions_->sessions.end()) return 1;
    if (std::strcmp(it->second.userName, kUnknownUser) == 0) return 0;
    if (sessions_->bound != accounts) sessions_->Bind(accounts);
    const AccountTraffic& traffic = *it->second.traffic;
    // An account that has gone away asks for credentials; the next re-check decides.
    return traffic.present ? traffic.enableUserPassword : 1;
}

bool AccountManager::FindSessionUser(const JobSlot& slot, std::string& userName) const {
    std::lock_guard<std::mutex> guard(sessions_->mutex);
    auto it = sessions_->sessions.find(ClientKey::Of(slot.clientAddress));
    if (it == sessions_->sessions.end()) return false;
    userName.assign(FieldText(it->second.userName));
    return true;
}

void AccountManager::RequestRecheck() { sessions_->recheckRequested.store(true); }

// The re-check loop: every 5 seconds, and at once when asked, each session is admitted again
// without registering; a connection that is refused now is told why and killed.
void AccountManager::HandleConnection(JobSlot& /*slot*/) {
    LoadAccounts();
    std::vector<SessionCopy> copies;
    int tick = 0;
    while (IsRunning()) {
        SleepWhileRunning(*this, kRecheckTickMs);
        if (!IsRunning()) break;
        ++tick;
        // Taken before the pass, so that a request made during it is served by the next one.
        const bool requested = sessions_->recheckRequested.exchange(false);
        if (tick % kRecheckEveryTicks != 0 && !requested) continue;
        {
            std::lock_guard<std::mutex> guard(sessions_->mutex);
            sessions_->CopySessions(copies);
        }
        for (SessionCopy& copy : copies) {
            if (!IsRunning()) break;
            RecheckSession(copy);
        }
        if (tick >= kRecheckCycleTicks || requested) tick = 0;
    }
}

void AccountManager::RecheckSession(SessionCopy& copy) {
    // The copy's descriptor number may already belong to another connection: the re-check
    // talks to its own duplicate, taken while the session was still this one.
    UniqueFd own = DuplicateSessionSocket(*sessions_, copy.slot, copy.order);
    if (!own.Valid()) return;  // the connection has ended
    copy.slot.socket.store(own.Get());
    const int result = AdmitSession(copy.userName.c_str(), copy.password.c_str(), copy.slot, 1, copy.order);
    if (result != 0 || !IsCurrentSession(*sessions_, copy.slot, copy.order)) return;
    WorkerPool& pool = copy.slot.service != nullptr ? copy.slot.service->Pool() : WorkerPool::Instance();
    pool.KillByClientAddress(copy.slot.clientAddress);
}

// --- console queries ---
// local 0 asks the engine process over the console channel; 0 when there is no answer.

int AccountManager::CountSessions(int local) {
    if (!local) return AskEngine(kAskSessionCount, nullptr);
    std::lock_guard<std::mutex> guard(sessions_->mutex);
    return static_cast<int>(sessions_->sessions.size());
}

int AccountManager::CountOnlineUsers(int local) {
    if (!local) return AskEngine(kAskOnlineUserCount, nullptr);
    std::lock_guard<std::mutex> guard(sessions_->mutex);
    std::unordered_set<std::string_view, NameHash, NameEqual> names;
    for (const auto& [key, session] : sessions_->sessions) names.insert(FieldText(session.userName));
    return static_cast<int>(names.size());
}

int AccountManager::CountUserSessions(const char* userName, int local) {
    if (userName == nullptr) return 0;
    if (!local) return AskEngine(kAskUserSessionCount, userName);
    std::lock_guard<std::mutex> guard(sessions_->mutex);
    auto it = sessions_->traffic.find(std::string_view(userName));
    return it == sessions_->traffic.end() ? 0 : it->second.sessionCount;
}

void AccountManager::ListClientAddresses(std::vector<uint32_t>& addresses, std::vector<int>& counts,
                                         std::vector<std::string>& userNames, int local) {
    addresses.clear();
    counts.clear();
    userNames.clear();
    if (!local) {
        if (auto request = GetHostLink().requestClientList) {
            if (!request(addresses, counts, userNames)) {
                addresses.clear();
                counts.clear();
                userNames.clear();
            }
        }
        return;
    }
    std::vector<SessionCopy> copies;
    {
        std::lock_guard<std::mutex> guard(sessions_->mutex);
        sessions_->CopySessions(copies);
    }
    for (const SessionCopy& copy : copies) {
        uint32_t address = copy.slot.ClientIp();
        auto at = std::find(addresses.begin(), addresses.end(), address);
        if (at != addresses.end()) {
            ++counts[static_cast<std::size_t>(at - addresses.begin())];
            continue;
        }
        addresses.push_back(address);
        counts.push_back(1);
        userNames.push_back(copy.userName);
    }
}

// --- traffic: counting, pacing, the traffic file ---

int AccountManager::OnTraffic(JobSlot& slot, int count, int direction) {
    if (count <= 0) return 0;
    if (gSettings.SaveUserData) {
        // The clock starts with the first block; the file is written once per interval.
        SessionTable& state = *sessions_;
        const int64_t now = MonotonicMsNow();
        int64_t last = state.trafficFileClockMs.load(std::memory_order_relaxed);
        const int64_t interval = static_cast<int64_t>(gSettings.SaveUserDataInterval) * 60000;
        if (last == 0) {
            state.trafficFileClockMs.compare_exchange_strong(last, now);
        } else if (now - last > interval && state.trafficFileClockMs.compare_exchange_strong(last, now)) {
            WriteDailyTrafficFile(state, store_->Accounts());
        }
    }

    std::shared_ptr<const AccountTable> accounts = store_->Accounts();
    int64_t delayUs = 0, costUs = 0;
    uint32_t epoch = 0;
    AccountTraffic* paced = nullptr;
    {
        std::lock_guard<std::mutex> guard(sessions_->mutex);
        auto it = sessions_->sessions.find(ClientKey::Of(slot.clientAddress));
        if (it == sessions_->sessions.end()) return 0;
        if (sessions_->bound != accounts) sessions_->Bind(accounts);
        AccountTraffic& traffic = *it->second.traffic;
        if (!traffic.present) return 0;
        (direction == 0 ? traffic.sent : traffic.received) += count;
        // -1 is unlimited; 0 would mean an endless pause, so it is taken as unlimited too.
        if (traffic.bandWidth <= 0 || !PacesDirection(direction)) return 0;
        // All connections of the account draw on one budget: each block moves the account's
        // virtual clock on by its share of the bandwidth and waits until the clock has passed.
        // An idle account's clock has fallen behind now; it restarts from now.
        const int64_t now = MonotonicUs();
        costUs = static_cast<int64_t>(count) * 1000000 / traffic.bandWidth;
        traffic.pace.nextFreeUs = std::max(traffic.pace.nextFreeUs + costUs, now);
        delayUs = traffic.pace.nextFreeUs - now;
        epoch = traffic.pace.epoch;
        paced = &traffic;
    }
    if (delayUs <= 0) return 0;
    // A changed bandwidth ends the wait: it was reckoned at the old rate, and the budget has
    // started afresh at the new one.
    auto stillDue = [&] {
        std::shared_ptr<const AccountTable> current = store_->Accounts();
        std::lock_guard<std::mutex> guard(sessions_->mutex);
        if (sessions_->bound != current) sessions_->Bind(current);
        return paced->pace.epoch == epoch;
    };
    // A block that is never forwarded gives back its share of the time it did not wait, so the
    // account's other connections are not held for it. Entries are never removed.
    const int64_t left = PaceSleep(slot, delayUs, stillDue);
    if (left > 0) {
        std::lock_guard<std::mutex> guard(sessions_->mutex);
        if (paced->pace.epoch == epoch) paced->pace.nextFreeUs -= std::min(left, costUs);
    }
    return 0;
}

bool AccountManager::PacesTraffic(const JobSlot& slot, int direction) {
    std::shared_ptr<const AccountTable> accounts = store_->Accounts();
    std::lock_guard<std::mutex> guard(sessions_->mutex);
    auto it = sessions_->sessions.find(ClientKey::Of(slot.clientAddress));
    if (it == sessions_->sessions.end()) return false;
    if (sessions_->bound != accounts) sessions_->Bind(accounts);
    const AccountTraffic& traffic = *it->second.traffic;
    return traffic.present && traffic.bandWidth > 0 && PacesDirection(direction);
}

void AccountManager::FillTraffic(std::vector<Account>& accounts) const {
    std::lock_guard<std::mutex> guard(sessions_->mutex);
    for (Account& account : accounts) {
        auto it = sessions_->traffic.find(FieldText(account.UserName));
        if (it == sessions_->traffic.end()) continue;
        account.received = it->second.received;
        account.sent = it->second.sent;
        account.trafficMark = it->second.trafficMark;
    }
}

int64_t AccountManager::TakeTrafficDelta(const char* userName, int local) {
    if (userName == nullptr) return 0;
    if (!local) return AskEngine(kAskTrafficDelta, userName);
    std::shared_ptr<const AccountTable> accounts = store_->Accounts();
    std::lock_guard<std::mutex> guard(sessions_->mutex);
    if (sessions_->bound != accounts) sessions_->Bind(accounts);
    auto take = [](AccountTraffic& t) {
        int64_t total = t.received + t.sent;
        int64_t delta = total - t.trafficMark;
        t.trafficMark = total;
        return delta;
    };
    if (*userName == '\0') {
        int64_t sum = 0;
        for (auto& [name, traffic] : sessions_->traffic) {
            if (traffic.present) sum += take(traffic);
        }
        return sum;
    }
    auto it = sessions_->traffic.find(std::string_view(userName));
    if (it == sessions_->traffic.end() || !it->second.present) return 0;
    return take(it->second);
}

int64_t AccountManager::GetUserTraffic(const char* userName, int kind, int local) {
    if (userName == nullptr) return 0;
    // The query commands carry the kind as their code (16, 17, 18).
    if (!local) return AskEngine(kind, userName);
    std::shared_ptr<const AccountTable> accounts = store_->Accounts();
    std::lock_guard<std::mutex> guard(sessions_->mutex);
    if (sessions_->bound != accounts) sessions_->Bind(accounts);
    auto it = sessions_->traffic.find(std::string_view(userName));
    if (it == sessions_->traffic.end() || !it->second.present) return 0;
    switch (kind) {
        case kTrafficReceived:
            return it->second.received;
        case kTrafficSent:
            return it->second.sent;
        case kTrafficBoth:
            return it->second.received + it->second.sent;
        default:
            return 0;
    }
}

void AccountManager::SaveTrafficFile() {
    std::shared_ptr<const AccountTable> accounts = store_->Accounts();
    std::string content = kTrafficHeader;
    // From this process; beside a separate engine process the answers will come over the
    // console channel (GetUserTraffic with local 0).
    const int local = 1;
    for (const Account& account : accounts->list) {
        const std::string_view name = FieldText(account.UserName);
        const std::string key(name);
        AppendTrafficLine(content, name, GetUserTraffic(key.c_str(), kTrafficReceived, local),
                          GetUserTraffic(key.c_str(), kTrafficSent, local));
    }
    std::lock_guard<std::mutex> fileGuard(sessions_->fileMutex);
    WriteTrafficFile(TrafficFilePath(), content);
}

void AccountManager::LoadTrafficFile() {
    std::string content;
    {
        std::lock_guard<std::mutex> fileGuard(sessions_->fileMutex);
        if (!ReadRegularFile(TrafficFilePath(), kTrafficFileLimit, content) || content.empty()) return;
    }
    std::shared_ptr<const AccountTable> accounts = store_->Accounts();
    std::string_view rest = content;
    std::lock_guard<std::mutex> guard(sessions_->mutex);
    for (;;) {
        const std::size_t end = rest.find("\r\n");
        const std::size_t tab = rest.find('\t');
        // The first line without a tab or without its line end stops the reading.
        if (end == std::string_view::npos || tab == std::string_view::npos || tab > end) break;
        const std::string_view line = rest.substr(0, end);
        rest.remove_prefix(end + 2);
        const std::string_view name = line.substr(0, tab);
        std::string_view numbers = line.substr(tab + 1);
        const std::size_t second = numbers.find('\t');
        const int64_t received = ParseCounter(numbers.substr(0, second));
        const int64_t sent = second == std::string_view::npos ? 0 : ParseCounter(numbers.substr(second + 1));
        if (accounts->Find(name) == nullptr) continue;
        AccountTraffic& traffic = sessions_->TrafficOf(name);
        // Today's counters only grow: counters in memory that already hold what the file says
        // (it is an earlier write of them; a reload of the accounts reads it again) are kept,
        // so that the bytes since the last write are not lost.
        if (traffic.received >= received && traffic.sent >= sent) continue;
        traffic.received = std::max(traffic.received, received);
        traffic.sent = std::max(traffic.sent, sent);
        traffic.trafficMark = traffic.received + traffic.sent;
    }
}
