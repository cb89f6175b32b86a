// Admission of each connection: external clients, the accounts that identify the client by
// address, MAC or credentials, expiry, service, schedule and the connection limit.
#include "accounts/admission.h"

#include <arpa/inet.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "accounts/account_manager.h"
#include "accounts/local_time.h"
#include "accounts/client_identification.h"
#include "accounts/identity_state.h"
#include "accounts/schedule.h"
#include "accounts/session_state.h"
#include "accounts/store_state.h"
#include "config/settings.h"
#include "config/text_lookup.h"
#include "runtime/listening_service.h"

namespace {

constexpr int64_t kConnectionLimitWaitMs = 30000;
constexpr int kConnectionLimitPollMs = 500;
constexpr int kExternalRequestWaitMs = 1000;
constexpr std::size_t kDiscardSize = 4096;

constexpr const char* kExternalNotice =
    "<pre>\r\nThe proxy server blocks the external users' connections. Your IP address is %s.\r\n</pre>";
constexpr const char* kLimitNotice =
    "<pre>\r\nThe account [%s] has been limited to %d connections. Please try later.\r\n</pre>";
constexpr const char* kRefusalNotice =
    "<pre>\r\nIP Address: %s\r\nMAC Address: %s\r\nServer Time: %s\r\nAuth result: %s\r\n</pre>";
constexpr const char* kInvalidUserText = "Invalid user.";
constexpr const char* kExpiredText = "Auto disabled at %s";
constexpr const char* kServiceDisabledText = "The required service is disabled";
constexpr const char* kScheduleText = "The client is disabled by time schedule [%s]";

std::mutex gClockMutex;
std::function<int64_t()> gTestNow;
std::function<void(int)> gTestSleep;

// Puts the arguments in place of the "%s" and "%d" of a (translated) pattern in order, so that
// a language file can never make the formatting read what is not there; "%%" gives "%".
std::string FillPattern(const std::string& pattern, std::initializer_list<std::string_view> values) {
    std::string out;
    out.reserve(pattern.size() + 64);
    auto next = values.begin();
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        char c = pattern[i];
        if (c == '%' && i + 1 < pattern.size()) {
            char conversion = pattern[i + 1];
            if (conversion == '%') {
                out += '%';
                ++i;
                continue;
            }
            if (conversion == 's' || conversion == 'd') {
                if (next != values.end()) out.append(*next++);
                ++i;
                continue;
            }
        }
        out += c;
    }
    return out;
}

std::string AddressText(uint32_t address) {
    char text[INET_ADDRSTRLEN] = {};
    in_addr a{};
    a.s_addr = address;
    inet_ntop(AF_INET, &a, text, sizeof text);
    return text;
}

// The current local time, taken once per admission when first needed.
class CallTime {
  public:
    const std::tm& Tm() {
        Take();
        return tm_;
    }
    // "%Y-%m-%d %H:%M:%S"
    const char* Text() {
        Take();
        return text_;
    }

  private:
    void Take() {
        if (taken_) return;
        taken_ = true;
        tm_ = ::LocalNow();
        FormatDateTime(tm_, text_, sizeof text_);
    }
    bool taken_ = false;
    std::tm tm_{};
    char text_[64] = {};  // room for any field values the format may meet
};

// Why the last account that identified the client turned it away.
struct Refusal {
    enum Kind { kInvalidUser, kExpired, kServiceDisabled, kSchedule } kind = kInvalidUser;
    std::string_view detail;  // expiry date or schedule name, in the held snapshots

    std::string Text() const {
        switch (kind) {
            case kExpired:
                return FillPattern(TranslateText(kExpiredText), {detail});
            case kServiceDisabled:
                return TranslateText(kServiceDisabledText);
            case kSchedule:
                return FillPattern(TranslateText(kScheduleText), {detail});
            case kInvalidUser:
                break;
        }
        return TranslateText(kInvalidUserText);
    }
};

// The MAC text of this admission: at most one network look-up, reused for later accounts.
struct ClientMac {
    char text[kMacTextSize] = {};
    bool known = false;
    bool networkDone = false;
};

// The text of a fixed-size record field, which need not end in a NUL.
template <std::size_t N>
std::string_view FieldText(const char (&field)[N]) {
    return std::string_view(field, strnlen(field, N));
}

template <std::size_t N>
bool SameText(const char* a, const char (&field)[N]) {
    return NameEqual{}(std::string_view(a), FieldText(field));
}

void SendNotice(JobSlot& slot, const std::string& text) {
    int sock = slot.socket.load();
    if (!slot.Alive() || sock < 0 || slot.service == nullptr) return;
    slot.service->SendRefusal(sock, text.c_str());  // a failed send changes nothing
}

// Throws away a request that is already waiting (at most 4096 bytes); does not wait for one.
// The buffer is on the heap: on the stack it would lie under every admission's calls.
void DiscardWaitingRequest(int sock) {
    pollfd entry{sock, POLLIN, 0};
    if (poll(&entry, 1, 0) != 1 || (entry.revents & POLLIN) == 0) return;
    auto buffer = std::make_unique_for_overwrite<char[]>(kDiscardSize);
    (void)recv(sock, buffer.get(), kDiscardSize, MSG_DONTWAIT);
}

// Whether the interface address the client reached is not one of this host's LAN addresses.
bool IsExternalClient(int sock) {
    sockaddr_in local{};
    socklen_t size = sizeof local;
    if (getsockname(sock, reinterpret_cast<sockaddr*>(&local), &size) != 0) return true;
    return IsExternalLocalAddress(local.sin_addr.s_addr);
}

void RefuseExternalClient(JobSlot& slot) {
    int sock = slot.socket.load();
    pollfd entry{sock, POLLIN, 0};
    (void)poll(&entry, 1, kExternalRequestWaitMs);  // the request is left unread
    SendNotice(slot, FillPattern(TranslateText(kExternalNotice), {AddressText(slot.ClientIp())}));
}

}  // namespace

bool IsExternalLocalAddress(uint32_t localAddress) {
    // A client that reached a loopback address runs on this machine: it is no Internet user.
    if ((ntohl(localAddress) >> 24) == 127) return false;
    uint32_t table[kMaxInternalAddresses + 1] = {};
    gSettings.CopyInternalAddresses(table);
    for (int i = 0; i < kMaxInternalAddresses; ++i) {
        if (table[i] == 0) break;
        if (table[i] == localAddress) return false;
    }
    return true;
}

int64_t AdmissionNowMs() {
    {
        std::lock_guard<std::mutex> guard(gClockMutex);
        if (gTestNow) return gTestNow();
    }
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

void AdmissionSleepMs(int milliseconds) {
    std::function<void(int)> sleep;
    {
        std::lock_guard<std::mutex> guard(gClockMutex);
        sleep = gTestSleep;
    }
    if (sleep) {
        sleep(milliseconds);
        return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

void SetAdmissionClockForTests(std::function<int64_t()> now, std::function<void(int)> sleep) {
    std::lock_guard<std::mutex> guard(gClockMutex);
    gTestNow = std::move(now);
    gTestSleep = std::move(sleep);
}

std::size_t AdmissionIndex::NextByAddress(std::size_t from, uint32_t address) const {
    const std::size_t n = lows.size();
    const uint32_t* low = lows.data();
    const uint32_t* span = spans.data();
#if defined(__SSE2__)
    // Sixteen accounts per step with vector compares, so ten thousand address accounts take a
    // few microseconds. SSE2 compares signed: both sides are moved by 2^31 to compare unsigned.
    constexpr std::size_t kBlock = 16;
    const __m128i bias = _mm_set1_epi32(INT32_MIN);
    const __m128i client = _mm_set1_epi32(static_cast<int32_t>(address));
    auto misses = [&](std::size_t at) {
        __m128i offset = _mm_sub_epi32(client, _mm_loadu_si128(reinterpret_cast<const __m128i*>(low + at)));
        __m128i limit = _mm_loadu_si128(reinterpret_cast<const __m128i*>(span + at));
        __m128i outside = _mm_cmpgt_epi32(_mm_xor_si128(offset, bias), _mm_xor_si128(limit, bias));
        return static_cast<uint32_t>(_mm_movemask_ps(_mm_castsi128_ps(outside)));
    };
    while (from + kBlock <= n) {
        uint32_t outside =
            misses(from) | misses(from + 4) << 4 | misses(from + 8) << 8 | misses(from + 12) << 12;
        if (outside != 0xFFFFu) return from + static_cast<std::size_t>(__builtin_ctz(~outside));
        from += kBlock;
    }
#endif
    while (from < n && address - low[from] > span[from]) ++from;
    return from;
}

std::shared_ptr<const AdmissionIndex> IdentityTable::IndexFor(
    const std::shared_ptr<const AccountTable>& accounts) {
    {
        std::lock_guard<std::mutex> guard(indexMutex);
        if (index && index->accounts == accounts) return index;
    }
    auto built = std::make_shared<AdmissionIndex>();
    built->accounts = accounts;
    for (std::size_t i = 0; i < accounts->list.size(); ++i) {
        const Account& a = accounts->list[i];
        if (a.Enable == 0 || a.IsGroup != 0 || a.MaxConn == 0) continue;
        const auto position = static_cast<uint32_t>(i);
        if (a.EnableIPAddress || a.EnableMACAddress) {
            uint32_t low = 0, span = UINT32_MAX;
            if (a.EnableIPAddress) {
                uint32_t high = ntohl(a.IPAddressHigh);
                low = ntohl(a.IPAddressLow);
                if (high < low) continue;  // an empty range never admits
                span = high - low;
            }
            built->lows.push_back(low);
            built->spans.push_back(span);
            built->byAddressPosition.push_back(position);
        } else if (a.EnableUserPassword) {
            built->byPasswordOnly[std::string(FieldText(a.UserName))].push_back(position);
        }
    }
    std::lock_guard<std::mutex> guard(indexMutex);
    index = built;
    return built;
}

int AccountManager::Admit(const char* userName, const char* password, JobSlot& slot, int recheckOnly) {
    return AdmitSession(userName, password, slot, recheckOnly, 0);
}

int AccountManager::AdmitSession(const char* userName, const char* password, JobSlot& slot, int recheckOnly,
                                 uint64_t serial) {
    if (slot.state.load() != kSlotRunning || slot.socket.load() == -1) return 0;
    const int kind = slot.service != nullptr ? slot.service->ServiceKind() : kKindNone;

    const int authModel = AuthModel.load();
    if (authModel == 0 && gSettings.DisableExternalUser && IsExternalClient(slot.socket.load())) {
        RefuseExternalClient(slot);
        return 0;
    }
    std::shared_ptr<const AccountTable> accounts = store_->Accounts();
    if (authModel == 0) return recheckOnly ? 1 : BeginSession(*sessions_, kUnknownUser, "", slot, nullptr);

    std::shared_ptr<const AdmissionIndex> index = identity_->IndexFor(accounts);
    std::shared_ptr<const std::vector<TimeSchedule>> schedules;
    const uint32_t clientIp = ntohl(slot.ClientIp());
    const bool byCredentials = kind == kKindWww || kind == kKindSocks;
    const bool credentialsGiven = userName != nullptr && *userName != '\0' && password != nullptr;
    // Accounts that ask only for user name and password could take this client.
    bool credentialsWanted = byCredentials && !index->byPasswordOnly.empty();
    // An account accepted the credentials and then refused for another reason (expiry,
    // service, schedule): the client is told that reason instead of being asked again.
    bool credentialsAccepted = false;
    ClientMac mac;
    CallTime now;
    Refusal refusal;

    // The account's checks in the order of the rules; true when it takes the client.
    auto takes = [&](const Account& account) {
        if (account.EnableIPAddress) {
            uint32_t low = ntohl(account.IPAddressLow), high = ntohl(account.IPAddressHigh);
            if (clientIp < low || clientIp > high) return false;
        }
        if (account.EnableMACAddress) {
            if (!mac.known)
                mac.known = LookupClientMac(identity_->macCache, slot.ClientIp(), mac.text, mac.networkDone);
            if (!mac.known || !SameText(mac.text, account.MACAddress)) return false;
            identity_->macCache.Remember(slot.ClientIp(), mac.text);
        }
        const bool byPassword = account.EnableUserPassword && byCredentials;
        if (byPassword) {
            credentialsWanted = true;
            if (!credentialsGiven || !SameText(userName, account.UserName)) return false;
            if (std::strcmp(account.Password, kSystemPasswordMarker) == 0) {
                if (NTUserAuth.load() == 0 ||
                    !CheckWindowsLogon(SystemLogonGroup().c_str(), userName, password))
                    return false;
            } else if (std::string_view(password) != FieldText(account.Password)) {
                return false;
            }
            credentialsAccepted = true;
        }
        if (!account.EnableIPAddress && !account.EnableMACAddress && !byPassword) return false;

        if (account.AutoDisable && std::string_view(now.Text()) > FieldText(account.DisableDateTime)) {
            refusal = {Refusal::kExpired, FieldText(account.DisableDateTime)};
            return false;
        }
        if ((account.ServiceMask & static_cast<uint32_t>(kind)) == 0) {
            refusal = {Refusal::kServiceDisabled, {}};
            return false;
        }
        if (account.TimeSchedule == -1) return true;
        if (!schedules) schedules = SchedulesSnapshot();
        // A schedule index outside the list counts as none.
        if (account.TimeSchedule < 0 || static_cast<std::size_t>(account.TimeSchedule) >= schedules->size())
            return true;
        const TimeSchedule& schedule = (*schedules)[static_cast<std::size_t>(account.TimeSchedule)];
        if (ScheduleAllows(schedule, kind, now.Tm())) return true;
        refusal = {Refusal::kSchedule, FieldText(schedule.Name)};
        return false;
    };

    // The accounts in list order, skipping through the index those that could not take the
    // client: address accounts whose range misses it, and password accounts of other names.
    static const std::vector<uint32_t> kNone;
    const std::vector<uint32_t>* named = &kNone;
    if (byCredentials && credentialsGiven) {
        auto it = index->byPasswordOnly.find(std::string_view(userName));
        if (it != index->byPasswordOnly.end()) named = &it->second;
    }
    const Account* found = nullptr;
    std::size_t a = index->NextByAddress(0, clientIp), b = 0;
    const std::size_t addressCount = index->lows.size();
    while (found == nullptr && (a < addressCount || b < named->size())) {
        const uint32_t byAddress = a < addressCount ? index->byAddressPosition[a] : UINT32_MAX;
        const uint32_t byName = b < named->size() ? (*named)[b] : UINT32_MAX;
        const uint32_t position = std::min(byAddress, byName);
        if (position == byAddress) {
            a = index->NextByAddress(a + 1, clientIp);
        } else {
            ++b;
        }
        const Account& account = accounts->list[position];
        if (takes(account)) found = &account;
    }

    const int sock = slot.socket.load();
    if (found == nullptr) {
        // The re-check already holds the credentials the session was admitted with: asking
        // again would let a connection run on after its right has gone.
        if (credentialsWanted && !credentialsAccepted && !recheckOnly) return -1;
        if (!slot.Alive()) return 0;
        DiscardWaitingRequest(sock);
        SendNotice(slot, FillPattern(TranslateText(kRefusalNotice),
                                     {AddressText(slot.ClientIp()), mac.known ? mac.text : "", now.Text(),
                                      refusal.Text()}));
        return 0;
    }
    if (found->MaxConn < 0)
        return recheckOnly ? 1 : BeginSession(*sessions_, found->UserName, password, slot, found);

    // The connection limit: wait while the account's other connections fill it. The wait ends
    // with the connection, with its service and, for a re-check, with the loop or the session.
    const int64_t start = AdmissionNowMs();
    while (slot.state.load() == kSlotRunning) {
        if (slot.service != nullptr && !slot.service->IsRunning()) return recheckOnly ? 1 : 0;
        if (recheckOnly) {
            // The re-check works on a copy of the slot: a connection that has ended meanwhile
            // is neither waited for nor written to.
            if (serial != 0 && (!IsRunning() || !IsCurrentSession(*sessions_, slot, serial))) return 1;
            if (serial == 0 && !HasSession(*sessions_, slot)) return 0;
            if (CountOtherSessions(*sessions_, found->UserName, slot) < found->MaxConn) return 1;
        } else if (BeginSession(*sessions_, found->UserName, password, slot, found, found->MaxConn)) {
            return 1;
        }
        if (AdmissionNowMs() - start >= kConnectionLimitWaitMs) {
            DiscardWaitingRequest(sock);
            SendNotice(slot, FillPattern(TranslateText(kLimitNotice),
                                         {FieldText(found->UserName), std::to_string(found->MaxConn)}));
            return 0;
        }
        AdmissionSleepMs(kConnectionLimitPollMs);
    }
    return 0;
}
