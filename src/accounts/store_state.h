// The account store's part of the AccountManager: the lock of the lists and the immutable
// snapshots of accounts, schedules and filters that LoadAccounts and the Set operations
// replace whole. Also the fast reader of AccInfo.ini's User sections.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "accounts/account.h"
#include "accounts/account_manager.h"

// Case-blind hashing and comparison of user names (ASCII letters), usable with string_view
// look-ups so that finding an account by name allocates nothing.
struct NameHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view name) const noexcept;
};
struct NameEqual {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const noexcept;
};

// The accounts in file order, with the position of the first account of each name.
struct AccountTable {
    std::vector<Account> list;
    std::unordered_map<std::string, int, NameHash, NameEqual> firstByName;

    // Fills firstByName from list.
    void Index();
    // The first account whose UserName equals name without regard to case, or null.
    const Account* Find(std::string_view name) const;
};

// The web filters together with the site list each one really uses (built from the file that
// SiteFilter names, or a copy of SiteFilter), index for index, so that both are swapped at once.
struct FilterList {
    std::vector<WebFilterRecord> records;
    std::vector<std::string> siteLists;
};

struct AccountManager::StoreState {
    // The AccountManager lock of the lists. It guards only the three pointers below: a reader
    // takes a snapshot under it and then reads the snapshot without the lock (the records are
    // never changed in place). Never held across I/O or waits.
    mutable std::mutex mutex;
    std::shared_ptr<const AccountTable> accounts = std::make_shared<const AccountTable>();
    std::shared_ptr<const std::vector<TimeSchedule>> schedules =
        std::make_shared<const std::vector<TimeSchedule>>();
    std::shared_ptr<const FilterList> filters = std::make_shared<const FilterList>();

    // Serialises LoadAccounts and SaveAccounts against each other (file access only; the list
    // lock above is taken just to swap or read the pointers).
    std::mutex fileMutex;
    // An AccInfo.ini without a readable System section is reported once, not at every reload.
    bool reportedUnreadable = false;  // guarded by fileMutex

    std::shared_ptr<const AccountTable> Accounts() const {
        std::lock_guard<std::mutex> guard(mutex);
        return accounts;
    }
    std::shared_ptr<const FilterList> Filters() const {
        std::lock_guard<std::mutex> guard(mutex);
        return filters;
    }
};

// One pass over an INI file into a table of sections and their key=value pairs, for the
// thousands of User sections of AccInfo.ini. The values are views into the cache's own copy of
// the text, so reading the file allocates little. Look-up is exact (case-sensitive); a later
// duplicate replaces an earlier one; a missing key gives "".
class AccountIniCache {
  public:
    struct Section {
        std::vector<std::pair<std::string_view, std::string_view>> entries;  // in file order
        std::string_view Get(std::string_view key) const;
    };

    // Reads the file; a missing file gives an empty table and false.
    bool Load(const std::string& path);
    // Parses text as the file's content (lines of at most 4095 characters).
    void Parse(std::string text);
    // Null when the section has no stored value.
    const Section* FindSection(std::string_view name) const;
    std::string_view Get(std::string_view section, std::string_view key) const;
    // The number of distinct stored section-and-key pairs.
    std::size_t Size() const;

  private:
    std::string text_;
    std::unordered_map<std::string_view, Section> sections_;
};

// Site list of a filter: the lines of the file SiteFilter names, each followed by exactly one
// ";", or a copy of SiteFilter when it names no file that opens.
std::string BuildSiteList(const WebFilterRecord& filter);

// Section names "User%03d" up to 999, then "User%d" (n is 1-based); likewise "Filter", "Time".
std::string NumberedSection(const char* prefix, int n);
