// The account store: AccInfo.ini to and from the in-memory lists, the list copies and
// replacements, groups and the web administration's login check.
//
// The lists are immutable snapshots: a load or a Set builds new vectors and swaps the shared
// pointers under the list lock, so that admission reads thousands of accounts without copying
// them and without holding the lock.
#include <arpa/inet.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <unordered_set>

#include "accounts/account_manager.h"
#include "accounts/group_rule.h"
#include "accounts/local_time.h"
#include "accounts/store_state.h"
#include "config/fixed_text.h"
#include "config/host_link.h"
#include "config/password_scramble.h"
#include "config/profile_file.h"
#include "config/settings.h"
#include "platform/file_io.h"
#include "platform/program_dir.h"
#include "platform/system_users.h"

namespace {

// Bounds on the counts of a damaged file, so that a count of two billion cannot exhaust the
// memory: far above what an office uses.
constexpr int kMaxAccounts = 65536;
constexpr int kMaxRecords = static_cast<int>(kMaxListRecords);
constexpr std::size_t kMaxAccInfoSize = 256u << 20;

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

std::string AccInfoPath() { return ProgramDirectory() + "/AccInfo.ini"; }

// An optional sign and the leading decimal digits; no digits give 0. Wraps modulo 2^32 like
// the unsigned conversion, so a mask written with "%u" reads back as the same bits.
uint32_t ParseNumber(std::string_view s) {
    std::size_t i = 0;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
    uint32_t value = 0;
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i)
        value = value * 10u + static_cast<uint32_t>(s[i] - '0');
    return negative ? 0u - value : value;
}

int32_t ParseInt(std::string_view s) { return static_cast<int32_t>(ParseNumber(s)); }

int ClampCount(int count, int limit) { return count < 0 ? 0 : (count > limit ? limit : count); }

std::string CurrentDateTime() { return DateTimeText(LocalNow()); }

Account NewAccount() {
    Account account;
    CopyText(account.DisableDateTime, CurrentDateTime());
    return account;
}

template <std::size_t N>
std::string_view FieldText(const char (&field)[N]) {
    return std::string_view(field, ::strnlen(field, N));
}

// A value as one line: what follows a line break would otherwise become keys or sections of
// its own when the file is read back.
std::string_view OneLine(std::string_view s) {
    std::size_t end = s.find_first_of("\r\n");
    return end == std::string_view::npos ? s : s.substr(0, end);
}

template <std::size_t N>
void Terminate(char (&field)[N]) {
    field[N - 1] = '\0';
}

// Records handed in by editors are cut to their fields, whatever the caller left in them.
void TerminateTexts(Account& a) {
    Terminate(a.UserName);
    Terminate(a.Password);
    Terminate(a.MACAddress);
    Terminate(a.BelongsGroupName);
    Terminate(a.DisableDateTime);
}

void TerminateTexts(TimeSchedule& s) {
    Terminate(s.Name);
    for (auto& day : s.Ranges) Terminate(day);
}

void TerminateTexts(WebFilterRecord& f) {
    Terminate(f.Name);
    Terminate(f.ContentFilter);
    Terminate(f.SiteFilter);
    Terminate(f.URLFilter);
}

std::string DottedAddress(uint32_t networkOrder) {
    in_addr address{};
    address.s_addr = networkOrder;
    char text[INET_ADDRSTRLEN] = {};
    if (::inet_ntop(AF_INET, &address, text, sizeof text) == nullptr) return "255.255.255.255";
    return text;
}

// --- loading ---

// The text without the User sections (as the profile reader sees sections: a line that starts
// with "["), for the profile reads of System, Filter and Time; the accounts are read by the
// cache, and leaving them out keeps the profile parse of a large file short.
std::string WithoutUserSections(std::string_view text) {
    std::string out;
    bool skipping = false;
    while (!text.empty()) {
        std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end == std::string_view::npos ? text.size() : end + 1);
        text.remove_prefix(line.size());
        std::string_view body = line;
        while (!body.empty() && (body.front() == ' ' || body.front() == '\t')) body.remove_prefix(1);
        if (!body.empty() && body.front() == '[') {
            std::string_view name = body.substr(1);
            while (!name.empty() && (name.front() == ' ' || name.front() == '\t')) name.remove_prefix(1);
            skipping = name.size() >= 4 && NameEqual{}(name.substr(0, 4), "User");
        }
        if (!skipping) out.append(line);
    }
    return out;
}

// section: null when the file has no values for it (every field then gets its missing value).
void ReadUser(const AccountIniCache::Section* section, Account& a) {
    auto get = [section](std::string_view key) { return section ? section->Get(key) : std::string_view(); };
    CopyText(a.UserName, get("UserName"));
    CopyText(a.Password, UnscramblePassword(std::string(get("Password"))));
    CopyText(a.MACAddress, get("MACAddress"));
    // inet_addr of an unparsable or empty text gives 255.255.255.255, an address no client has.
    a.IPAddressLow = ::inet_addr(std::string(get("IPAddressLow")).c_str());
    a.IPAddressHigh = ::inet_addr(std::string(get("IPAddressHigh")).c_str());
    a.ServiceMask = ParseNumber(get("ServiceMask"));
    a.MaxConn = ParseInt(get("MaxConn"));
    a.BandWidth = ParseInt(get("BandWidth"));
    a.WebFilter = ParseInt(get("WebFilter"));
    a.TimeSchedule = ParseInt(get("TimeSchedule"));
    a.EnableUserPassword = ParseInt(get("EnableUserPassword"));
    a.EnableIPAddress = ParseInt(get("EnableIPAddress"));
    a.EnableMACAddress = ParseInt(get("EnableMACAddress"));
    a.Enable = ParseInt(get("Enable"));
    a.BelongsGroup = ParseInt(get("BelongsGroup"));
    CopyText(a.BelongsGroupName, get("BelongsGroupName"));
    a.IsGroup = ParseInt(get("IsGroup"));
    a.AutoDisable = ParseInt(get("AutoDisable"));
    std::string_view disable = get("DisableDateTime");
    if (!disable.empty()) CopyText(a.DisableDateTime, disable);
}

std::vector<Account> ReadUsers(const AccountIniCache& cache, int count,
                               const std::vector<Account>& previous) {
    std::vector<Account> accounts;
    accounts.reserve(static_cast<std::size_t>(count));
    for (int n = 0; n < count; ++n) {
        // An entry that stays at its position keeps what the file does not restore.
        accounts.push_back(static_cast<std::size_t>(n) < previous.size()
                               ? previous[static_cast<std::size_t>(n)]
                               : NewAccount());
        ReadUser(cache.FindSection(NumberedSection("User", n + 1)), accounts.back());
    }
    return accounts;
}

std::vector<TimeSchedule> ReadSchedules(const ProfileFile& file, int count) {
    std::vector<TimeSchedule> schedules(static_cast<std::size_t>(count));
    for (int n = 0; n < count; ++n) {
        TimeSchedule& s = schedules[static_cast<std::size_t>(n)];
        std::string section = NumberedSection("Time", n + 1);
        CopyText(s.Name, file.GetString(section, "Name", "", sizeof s.Name));
        for (int d = 0; d < 7; ++d) {
            CopyText(s.Ranges[d],
                     file.GetString(section, std::to_string(d), "00:00-24:00", sizeof s.Ranges[d]));
            s.Mask[d] = ParseNumber(file.GetString(section, "Mask" + std::to_string(d), "-1"));
        }
    }
    return schedules;
}

FilterList ReadFilters(const ProfileFile& file, int count) {
    FilterList filters;
    filters.records.resize(static_cast<std::size_t>(count));
    for (int n = 0; n < count; ++n) {
        WebFilterRecord& f = filters.records[static_cast<std::size_t>(n)];
        std::string section = NumberedSection("Filter", n + 1);
        CopyText(f.Name, file.GetString(section, "Name", "", sizeof f.Name));
        f.EnableContentFilter = file.GetInt(section, "EnableContentFilter", 0);
        f.EnableSiteFilter = file.GetInt(section, "EnableSiteFilter", 1);
        f.EnableURLFilter = file.GetInt(section, "EnableURLFilter", 0);
        f.SiteFilterModel = file.GetInt(section, "SiteFilterModel", 1);
        CopyText(f.ContentFilter, file.GetString(section, "ContentFilter", "", sizeof f.ContentFilter));
        CopyText(f.SiteFilter, file.GetString(section, "SiteFilter", "", sizeof f.SiteFilter));
        CopyText(f.URLFilter, file.GetString(section, "URLFilter", "", sizeof f.URLFilter));
    }
    return filters;
}

void BuildSiteLists(FilterList& filters) {
    filters.siteLists.clear();
    filters.siteLists.reserve(filters.records.size());
    for (const WebFilterRecord& f : filters.records) filters.siteLists.push_back(BuildSiteList(f));
}

// With system logons off, the accounts they added go; with them on, every system user without
// an account of the same name gets one whose password the system checks.
void ApplySystemUsers(std::vector<Account>& accounts, int enabled, const char* domain) {
    if (!enabled) {
        std::erase_if(accounts,
                      [](const Account& a) { return std::strcmp(a.Password, kSystemPasswordMarker) == 0; });
        return;
    }
    std::unordered_set<std::string, NameHash, NameEqual> known;
    for (const Account& a : accounts) known.emplace(a.UserName);
    for (const std::string& user : ListSystemUsers(domain)) {
        if (accounts.size() >= static_cast<std::size_t>(kMaxAccounts)) break;
        Account a = NewAccount();
        CopyText(a.UserName, user);
        if (!known.emplace(a.UserName).second) continue;
        CopyText(a.Password, kSystemPasswordMarker);
        a.EnableUserPassword = 1;
        accounts.push_back(a);
    }
}

// --- saving ---

void AppendLine(std::string& out, std::string_view key, std::string_view value) {
    out.append(key).append("=").append(OneLine(value)).append("\r\n");
}

void AppendLine(std::string& out, std::string_view key, long long value) {
    AppendLine(out, key, std::to_string(value));
}

void AppendSection(std::string& out, const std::string& name) {
    out.append("[").append(name).append("]\r\n");
}

void AppendFilter(std::string& out, int n, const WebFilterRecord& f) {
    AppendSection(out, NumberedSection("Filter", n));
    AppendLine(out, "Name", FieldText(f.Name));
    AppendLine(out, "EnableContentFilter", f.EnableContentFilter);
    AppendLine(out, "EnableSiteFilter", f.EnableSiteFilter);
    AppendLine(out, "EnableURLFilter", f.EnableURLFilter);
    AppendLine(out, "SiteFilterModel", f.SiteFilterModel);
    AppendLine(out, "ContentFilter", FieldText(f.ContentFilter));
    AppendLine(out, "SiteFilter", FieldText(f.SiteFilter));
    AppendLine(out, "URLFilter", FieldText(f.URLFilter));
}

void AppendSchedule(std::string& out, int n, const TimeSchedule& s) {
    AppendSection(out, NumberedSection("Time", n));
    AppendLine(out, "Name", FieldText(s.Name));
    for (int d = 0; d < 7; ++d) AppendLine(out, std::to_string(d), FieldText(s.Ranges[d]));
    for (int d = 0; d < 7; ++d)
        AppendLine(out, "Mask" + std::to_string(d), static_cast<long long>(s.Mask[d]));
}

void AppendUser(std::string& out, int n, const Account& a) {
    AppendSection(out, NumberedSection("User", n));
    AppendLine(out, "UserName", FieldText(a.UserName));
    AppendLine(out, "Password", ScramblePassword(std::string(FieldText(a.Password))));
    AppendLine(out, "MACAddress", FieldText(a.MACAddress));
    AppendLine(out, "IPAddressLow", DottedAddress(a.IPAddressLow));
    AppendLine(out, "IPAddressHigh", DottedAddress(a.IPAddressHigh));
    AppendLine(out, "ServiceMask", static_cast<long long>(a.ServiceMask));
    AppendLine(out, "MaxConn", a.MaxConn);
    AppendLine(out, "BandWidth", a.BandWidth);
    AppendLine(out, "WebFilter", a.WebFilter);
    AppendLine(out, "TimeSchedule", a.TimeSchedule);
    AppendLine(out, "EnableUserPassword", a.EnableUserPassword);
    AppendLine(out, "EnableIPAddress", a.EnableIPAddress);
    AppendLine(out, "EnableMACAddress", a.EnableMACAddress);
    AppendLine(out, "Enable", a.Enable ? "1" : "0");
    AppendLine(out, "BelongsGroup", a.BelongsGroup ? "1" : "0");
    AppendLine(out, "BelongsGroupName", FieldText(a.BelongsGroupName));
    AppendLine(out, "IsGroup", a.IsGroup ? "1" : "0");
    AppendLine(out, "AutoDisable", a.AutoDisable ? "1" : "0");
    AppendLine(out, "DisableDateTime", FieldText(a.DisableDateTime));
}

// The whole AccInfo.ini: the System section, the filters, the schedules, then one block per
// account, every line ended by "\r\n".
std::string BuildAccInfo(int authModel, int authType, const std::vector<Account>& accounts,
                         const std::vector<WebFilterRecord>& filters,
                         const std::vector<TimeSchedule>& schedules) {
    std::string out;
    out.reserve(256 + accounts.size() * 640 + filters.size() * 512 + schedules.size() * 256);
    AppendSection(out, "System");
    AppendLine(out, "UserCount", static_cast<long long>(accounts.size()));
    AppendLine(out, "AuthModel", authModel);
    AppendLine(out, "AuthType", authType);
    AppendLine(out, "WebFilterCount", static_cast<long long>(filters.size()));
    AppendLine(out, "TimeScheduleCount", static_cast<long long>(schedules.size()));
    for (std::size_t i = 0; i < filters.size(); ++i) AppendFilter(out, static_cast<int>(i) + 1, filters[i]);
    for (std::size_t i = 0; i < schedules.size(); ++i)
        AppendSchedule(out, static_cast<int>(i) + 1, schedules[i]);
    for (std::size_t i = 0; i < accounts.size(); ++i) AppendUser(out, static_cast<int>(i) + 1, accounts[i]);
    return out;
}

// The other process (console or service) reloads AccInfo.ini when it receives the
// accounts-changed command over the console-engine channel; it goes out through both
// endpoints of this process, whichever are connected.
void NotifyAccountsChanged() {
    const HostLink& link = GetHostLink();
    if (link.requestEngine) link.requestEngine(kLinkReloadAccounts, nullptr, 0, 0);
    if (link.requestConsole) link.requestConsole(kLinkReloadAccounts, nullptr, 0, 0);
}

std::shared_ptr<const AccountTable> MakeTable(std::vector<Account> accounts) {
    auto table = std::make_shared<AccountTable>();
    table->list = std::move(accounts);
    table->Index();
    return table;
}

}  // namespace

// --- AccountManager: the store ---

int AccountManager::LoadAccounts() {
    std::lock_guard<std::mutex> fileGuard(store_->fileMutex);

    const std::string path = AccInfoPath();
    std::string text;
    ReadRegularFile(path, kMaxAccInfoSize, text);  // a missing file reads as empty
    // Editors may begin the file with a UTF-8 byte-order mark; it is not part of "[System]".
    if (text.compare(0, kByteOrderMark.size(), kByteOrderMark) == 0) text.erase(0, kByteOrderMark.size());
    ProfileFile file;
    file.Parse(WithoutUserSections(text));
    int userCount = ClampCount(file.GetInt("System", "UserCount", 0), kMaxAccounts);
    int authModel = file.GetInt("System", "AuthModel", 0);
    if (authModel == 2) authModel = 1;
    int authType = file.GetInt("System", "AuthType", 0);
    int scheduleCount = ClampCount(file.GetInt("System", "TimeScheduleCount", 0), kMaxRecords);
    int filterCount = ClampCount(file.GetInt("System", "WebFilterCount", 0), kMaxRecords);

    // Only a missing file means "permit all". One that is there but cannot be read, or has no
    // System section, fails closed: access control on and no account, so nobody is admitted
    // (rather than everybody) until the file is mended.
    std::error_code ignored;
    const bool unreadable = !file.HasSection("System") && std::filesystem::exists(path, ignored);
    if (unreadable) {
        if (!store_->reportedUnreadable)
            std::fprintf(stderr, "accounts: %s has no readable [System] section; no client is admitted\n",
                         path.c_str());
        store_->reportedUnreadable = true;
        authModel = 1;
        userCount = scheduleCount = filterCount = 0;
    } else {
        store_->reportedUnreadable = false;
    }

    AccountIniCache cache;
    cache.Parse(std::move(text));

    std::shared_ptr<const AccountTable> previous = store_->Accounts();
    std::vector<Account> accounts = ReadUsers(cache, userCount, previous->list);
    auto schedules = std::make_shared<const std::vector<TimeSchedule>>(ReadSchedules(file, scheduleCount));
    auto filters = std::make_shared<FilterList>(ReadFilters(file, filterCount));
    BuildSiteLists(*filters);

    std::string iniPath = Settings::IniPath();
    int ntUserAuth = ReadProfileInt(iniPath, "System", "NTUserAuth", 0);
    std::string ntDomain = ReadProfileString(iniPath, "System", "NTDomain", ".", sizeof NTDomain);
    ApplySystemUsers(accounts, unreadable ? 0 : ntUserAuth, ntDomain.c_str());
    std::shared_ptr<const AccountTable> table = MakeTable(std::move(accounts));

    {
        std::lock_guard<std::mutex> guard(store_->mutex);
        AuthModel = authModel;
        AuthType = authType;
        NTUserAuth = ntUserAuth;
        CopyText(NTDomain, ntDomain);
        store_->accounts = std::move(table);
        store_->schedules = std::move(schedules);
        store_->filters = std::move(filters);
    }
    LoadTrafficFile();
    return 1;
}

// Copies an AccInfo.ini that failed to load to "AccInfo.ini.unreadable" (replacing an older
// copy); true when there is nothing to keep or the copy is written. Called under fileMutex.
bool AccountManager::KeepUnreadableAccInfo() {
    if (!store_->reportedUnreadable || !IsRegularFile(AccInfoPath())) return true;
    // A second name for the old file: the replacement renames a new file over AccInfo.ini, so
    // the old one survives whole under the copy's name, whatever its size.
    const std::string keep = AccInfoPath() + ".unreadable";
    ::unlink(keep.c_str());
    if (::link(AccInfoPath().c_str(), keep.c_str()) == 0) return true;
    std::string old;
    if (ReadRegularFile(AccInfoPath(), kMaxAccInfoSize, old) && ReplaceFileAtomically(keep, old, 0600))
        return true;
    std::fprintf(stderr, "accounts: %s is not saved: its unreadable copy could not be kept\n",
                 AccInfoPath().c_str());
    return false;
}

int AccountManager::SaveAccounts() {
    if (!WriteAccountsFile()) return 0;
    AnnounceAccountsChanged();
    return 1;
}

void AccountManager::AnnounceAccountsChanged() { NotifyAccountsChanged(); }

int AccountManager::WriteAccountsFile() {
    std::unique_lock<std::mutex> fileGuard(store_->fileMutex);
    std::shared_ptr<const AccountTable> accounts;
    std::shared_ptr<const std::vector<TimeSchedule>> schedules;
    std::shared_ptr<const FilterList> filters;
    int authModel, authType, ntUserAuth;
    std::string ntDomain;
    {
        std::lock_guard<std::mutex> guard(store_->mutex);
        accounts = store_->accounts;
        schedules = store_->schedules;
        filters = store_->filters;
        authModel = AuthModel.load();
        authType = AuthType.load();
        ntUserAuth = NTUserAuth.load();
        ntDomain = FieldText(NTDomain);
    }

    std::string iniPath = Settings::IniPath();
    WriteProfileString(iniPath, "System", "NTUserAuth", std::to_string(ntUserAuth));
    WriteProfileString(iniPath, "System", "NTDomain", OneLine(ntDomain));

    // The whole file goes to a temporary file renamed into place: a failed write leaves the
    // previous accounts instead of none. It holds scrambled passwords, hence 0600.
    std::string content = BuildAccInfo(authModel, authType, accounts->list, filters->records, *schedules);
    // A file that an editor saved with a byte-order mark keeps it.
    std::string head;
    if (ReadRegularFile(AccInfoPath(), kByteOrderMark.size(), head) && head == kByteOrderMark)
        content.insert(0, kByteOrderMark);
    // A file that could not be read when it was loaded may still hold accounts someone can
    // recover by hand: it is kept beside the new one instead of being written over. Without
    // that copy nothing is saved.
    bool written = KeepUnreadableAccInfo() && ReplaceFileAtomically(AccInfoPath(), content, 0600);
    if (written) store_->reportedUnreadable = false;

    // Saving rebuilds the site lists, so that a changed site file takes effect.
    auto rebuilt = std::make_shared<FilterList>();
    rebuilt->records = filters->records;
    BuildSiteLists(*rebuilt);
    {
        std::lock_guard<std::mutex> guard(store_->mutex);
        if (store_->filters == filters) store_->filters = std::move(rebuilt);
    }
    fileGuard.unlock();
    return written ? 1 : 0;
}

void AccountManager::GetAccounts(std::vector<Account>& out) const {
    // The snapshot never changes, so copying it after the lock is released is the same copy.
    std::shared_ptr<const AccountTable> table = store_->Accounts();
    out = table->list;
    FillTraffic(out);
}

void AccountManager::SetAccounts(const std::vector<Account>& in) {
    std::vector<Account> accounts = in;
    if (accounts.size() > static_cast<std::size_t>(kMaxAccounts)) accounts.resize(kMaxAccounts);
    for (Account& a : accounts) TerminateTexts(a);
    std::shared_ptr<const AccountTable> table = MakeTable(std::move(accounts));
    std::lock_guard<std::mutex> guard(store_->mutex);
    store_->accounts = std::move(table);
}

void AccountManager::GetSchedules(std::vector<TimeSchedule>& out) const {
    std::shared_ptr<const std::vector<TimeSchedule>> schedules = SchedulesSnapshot();
    out = *schedules;
}

void AccountManager::SetSchedules(const std::vector<TimeSchedule>& in) {
    auto schedules = std::make_shared<std::vector<TimeSchedule>>(in);
    if (schedules->size() > static_cast<std::size_t>(kMaxRecords)) schedules->resize(kMaxRecords);
    for (TimeSchedule& s : *schedules) TerminateTexts(s);
    std::shared_ptr<const std::vector<TimeSchedule>> frozen = std::move(schedules);
    std::lock_guard<std::mutex> guard(store_->mutex);
    store_->schedules = std::move(frozen);
}

void AccountManager::GetFilters(std::vector<WebFilterRecord>& out) const {
    std::shared_ptr<const FilterList> filters = store_->Filters();
    out = filters->records;
}

void AccountManager::SetFilters(const std::vector<WebFilterRecord>& in) {
    auto filters = std::make_shared<FilterList>();
    filters->records = in;
    if (filters->records.size() > static_cast<std::size_t>(kMaxRecords)) filters->records.resize(kMaxRecords);
    for (WebFilterRecord& f : filters->records) TerminateTexts(f);
    // The site lists go with the records they belong to, so a filter never meets another's list.
    BuildSiteLists(*filters);
    std::shared_ptr<const FilterList> frozen = std::move(filters);
    std::lock_guard<std::mutex> guard(store_->mutex);
    store_->filters = std::move(frozen);
}

void AccountManager::ApplyGroupToMembers(int groupIndex) {
    std::lock_guard<std::mutex> guard(store_->mutex);
    std::vector<Account> accounts = store_->accounts->list;
    if (ApplyGroupRights(accounts, groupIndex).empty()) return;
    store_->accounts = MakeTable(std::move(accounts));
}

bool AccountManager::CheckAdminLogin(const char* userName, const char* password) {
    if (userName == nullptr || password == nullptr) return false;
    std::shared_ptr<const AccountTable> table = store_->Accounts();
    NameEqual same;
    for (const Account& a : table->list) {
        if (a.IsGroup || !same(FieldText(a.UserName), userName)) continue;
        if (std::strcmp(a.Password, kSystemPasswordMarker) == 0) continue;
        if (std::strcmp(a.Password, password) == 0) return true;
    }
    return false;
}

// --- snapshots for the other parts of the manager ---

std::string AccountManager::SystemLogonGroup() const {
    std::lock_guard<std::mutex> guard(store_->mutex);
    return std::string(FieldText(NTDomain));
}

std::shared_ptr<const std::vector<Account>> AccountManager::AccountsSnapshot() const {
    std::shared_ptr<const AccountTable> table = store_->Accounts();
    return std::shared_ptr<const std::vector<Account>>(table, &table->list);
}

std::shared_ptr<const std::vector<TimeSchedule>> AccountManager::SchedulesSnapshot() const {
    std::lock_guard<std::mutex> guard(store_->mutex);
    return store_->schedules;
}

std::shared_ptr<const std::vector<WebFilterRecord>> AccountManager::FiltersSnapshot() const {
    std::shared_ptr<const FilterList> filters = store_->Filters();
    return std::shared_ptr<const std::vector<WebFilterRecord>>(filters, &filters->records);
}
