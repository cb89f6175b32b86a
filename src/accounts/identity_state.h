// The identification part of the AccountManager: the MAC cache, and the compact admission
// index that lets Admit pass over thousands of accounts without touching each whole record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "accounts/account.h"
#include "accounts/account_manager.h"
#include "accounts/store_state.h"

// Twelve lowercase hexadecimal digits and the NUL.
inline constexpr std::size_t kMacTextSize = 13;

// Client address (network order) -> MAC text of the clients whose MAC matched an account.
// Emptied when more than ten minutes have passed since the last clearing (the clock starts at
// its first use). Its own lock is never held during a network look-up.
class MacCache {
  public:
    // True and mac filled (kMacTextSize bytes) on a hit.
    bool Find(uint32_t address, char* mac);
    void Remember(uint32_t address, const char* mac);

  private:
    struct Entry {
        char text[kMacTextSize] = {};
    };
    std::mutex mutex_;
    std::unordered_map<uint32_t, Entry> entries_;
    int64_t lastClearMs_ = -1;
};

// What admission needs to pass over thousands of accounts without reading each record, built
// once per account snapshot. Only enabled, non-group accounts with MaxConn other than 0 that
// identify clients somehow are in it; each record is still checked in full when reached.
struct AdmissionIndex {
    std::shared_ptr<const AccountTable> accounts;
    // Accounts identified by address or MAC, in list order: the client address (host order)
    // is in an account's range when address - low <= span (a MAC-only account spans all).
    std::vector<uint32_t> lows;
    std::vector<uint32_t> spans;
    std::vector<uint32_t> byAddressPosition;  // their positions in accounts->list
    // Accounts identified by user name and password only, by name; positions ascending.
    std::unordered_map<std::string, std::vector<uint32_t>, NameHash, NameEqual> byPasswordOnly;

    // The first address account from `from` on whose range holds address, or their count.
    std::size_t NextByAddress(std::size_t from, uint32_t address) const;
};

struct IdentityTable {
    MacCache macCache;
    std::mutex indexMutex;
    std::shared_ptr<const AdmissionIndex> index;

    // The index of accounts, built when the cached one belongs to another snapshot.
    std::shared_ptr<const AdmissionIndex> IndexFor(const std::shared_ptr<const AccountTable>& accounts);
};

struct AccountManager::IdentityState : IdentityTable {};
