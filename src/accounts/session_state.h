// The sessions' part of the AccountManager: the on-line sessions keyed by their 16-byte client
// address, and the per-account traffic counters and pacing state, which outlive the account
// lists (they are keyed by the lower-cased account name, so SetAccounts keeps them).
#pragma once

#include <netinet/in.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "accounts/account.h"
#include "accounts/account_manager.h"
#include "accounts/store_state.h"
#include "runtime/job_slot.h"
#include "runtime/unique_fd.h"

inline constexpr std::size_t kSessionPasswordSize = 51;  // at most 50 characters kept
inline constexpr const char* kUnknownUser = "Unknown";

// All 16 bytes of a client's socket address (port included), as two words.
struct ClientKey {
    uint64_t words[2] = {};
    static ClientKey Of(const sockaddr_in& address) {
        ClientKey key;
        std::memcpy(key.words, &address, sizeof key.words);
        return key;
    }
    bool operator==(const ClientKey& other) const {
        return words[0] == other.words[0] && words[1] == other.words[1];
    }
};
static_assert(sizeof(ClientKey) == sizeof(sockaddr_in));

struct ClientKeyHash {
    std::size_t operator()(const ClientKey& key) const noexcept {
        uint64_t h = key.words[0] ^ (key.words[1] * 0x9E3779B97F4A7C15ull);
        h ^= h >> 29;
        h *= 0xBF58476D1CE4E5B9ull;
        h ^= h >> 32;
        return static_cast<std::size_t>(h);
    }
};

// The shared pacing budget of one account: the virtual time (monotonic microseconds) up to
// which the account's bandwidth has been handed out. Every block of every connection of the
// account moves it on by the block's share and waits until the block's turn has passed.
// The budget belongs to one rate: when the account's bandwidth changes it starts afresh (the
// debt built at the old rate would hold the account back for what the new rate pays at once),
// and epoch tells the blocks already waiting that their turn was reckoned at the old rate.
struct PaceBudget {
    int64_t nextFreeUs = 0;
    uint32_t epoch = 0;
};

// Counters and pacing of one account name. Entries are created when a session begins or the
// accounts change, and never removed, so a session may keep a pointer to its entry.
struct AccountTraffic {
    int64_t received = 0;  // bytes to the clients (download)
    int64_t sent = 0;      // bytes from the clients (upload)
    int64_t trafficMark = 0;
    int32_t sessionCount = 0;  // sessions whose user name is this name
    PaceBudget pace;
    // From the first account of this name in the bound account snapshot.
    bool present = false;
    int32_t bandWidth = -1;
    int32_t enableUserPassword = 0;
};

struct Session {
    char userName[kUserNameSize] = {};
    char password[kSessionPasswordSize] = {};
    JobSlot slot;
    // The session's serial number: unique for the life of the process and growing, so it also
    // says in which order sessions began. A copy is still the same session only while the
    // session of its client address has its serial.
    uint64_t order = 0;
    AccountTraffic* traffic = nullptr;
};

// A copy of one session as the re-check loop and the queries use it.
struct SessionCopy {
    std::string userName;
    std::string password;
    JobSlot slot;
    uint64_t order = 0;
};

// The state itself is a plain struct so that the helpers below (used by admission.cpp) can
// name it; the AccountManager's private SessionState is only its name inside the class.
struct SessionTable {
    // Guards everything below. Taken after (never while holding) the store's list lock is
    // released; never held across I/O or sleeps.
    mutable std::mutex mutex;
    std::unordered_map<ClientKey, Session, ClientKeyHash> sessions;
    std::unordered_map<std::string, AccountTraffic, NameHash, NameEqual> traffic;
    // The account snapshot the traffic entries' present/bandWidth fields were taken from.
    std::shared_ptr<const AccountTable> bound;
    uint64_t nextOrder = 1;

    // The traffic file clock of OnTraffic: 0 until the first counted block.
    std::atomic<int64_t> trafficFileClockMs{0};
    // Serialises writers of the traffic file.
    std::mutex fileMutex;
    std::atomic<bool> recheckRequested{false};

    // The entry of name, created when missing. Caller holds mutex.
    AccountTraffic& TrafficOf(std::string_view name);
    // Refreshes the entries from accounts when they are not yet bound to it. Caller holds mutex.
    void Bind(const std::shared_ptr<const AccountTable>& accounts);
    // Sessions in the order they began. Caller holds mutex.
    void CopySessions(std::vector<SessionCopy>& out) const;
};

struct AccountManager::SessionState : SessionTable {};

// Registers a session for the slot's client address (called by Admit only) and returns 1;
// with limit > 0, only while fewer than limit sessions of userName have other client addresses
// (else 0), counted and registered at once. account: the one that admitted the client, or null
// for "Unknown".
int BeginSession(SessionTable& state, const char* userName, const char* password, const JobSlot& slot,
                 const Account* account, int limit = -1);

// The number of sessions of userName whose client address differs from the slot's.
int CountOtherSessions(SessionTable& state, const char* userName, const JobSlot& slot);

// Whether a session with the slot's client address exists.
bool HasSession(const SessionTable& state, const JobSlot& slot);

// Whether the session of the slot's client address is still the one with this serial.
bool IsCurrentSession(const SessionTable& state, const JobSlot& slot, uint64_t serial);

// A second descriptor of the session's client socket, taken while the session with this serial
// is registered (its handler has not ended, so the number is still its connection's); invalid
// when the session has gone. Reads and notices through it reach that connection even if the
// handler ends meanwhile and the number is given to the next accepted socket.
UniqueFd DuplicateSessionSocket(const SessionTable& state, const JobSlot& slot, uint64_t serial);
