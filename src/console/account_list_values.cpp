// The Account manager's and editor's values apart from their widgets.
#include "console/account_list_values.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <set>

#include "accounts/group_rule.h"
#include "config/fixed_text.h"
#include "config/profile_file.h"
#include "runtime/host_name.h"

namespace {

// Converts accounts between their stored records, the texts of the list and the values of the
// editor, without touching a widget or keeping state. An edit starts in LoadEditorValues or
// NewEditorValues, is judged by CheckEditorValues and written back by StoreEditorValues, in that
// order. The remaining functions keep a list consistent after a rename or a record's removal, and
// add or remove accounts in bulk. Records hold IPv4 addresses in network byte order, so code that
// compares them by size converts them first. Filters and schedules are referred to by position,
// with -1 for none.
std::string_view Trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

std::string Lower(std::string_view text) {
    std::string out(text);
    // The cast to unsigned char is required: tolower is undefined for the negative values a plain
    // char can have.
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

std::string Dotted(uint32_t networkOrder) {
    in_addr address{};
    address.s_addr = networkOrder;
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &address, text, sizeof text);
    return text;
}

// Accepts blanks around the address. networkOrder is written only on success.
bool ParseAddress(std::string_view text, uint32_t& networkOrder) {
    uint32_t address = 0;
    if (!ParseDottedIpv4(Trim(text), address)) return false;
    networkOrder = htonl(address);
    return true;
}

// The record name at index, empty for -1 or an index beyond the list.
template <typename Record>
std::string NameAt(const std::vector<Record>& records, int index) {
    if (index < 0 || static_cast<std::size_t>(index) >= records.size()) return {};
    const Record& r = records[static_cast<std::size_t>(index)];
    // The length is bounded by the field, so a name that fills it without a NUL is not read past
    // its end.
    return std::string(r.Name, ::strnlen(r.Name, sizeof r.Name));
}

// Reads a fixed field up to its NUL or, when it is full, up to its end.
template <std::size_t N>
std::string Text(const char (&field)[N]) {
    return std::string(field, ::strnlen(field, N));
}

// Finds bytes below 0x20 and 0x7f. UTF-8 bytes from 0x80 up pass, which the unsigned cast ensures:
// as a signed char they would be negative and fall below 0x20.
bool HasControlCharacter(std::string_view text) {
    return std::any_of(text.begin(), text.end(), [](char c) {
        auto u = static_cast<unsigned char>(c);
        return u < 0x20 || u == 0x7f;
    });
}

std::string NumberedName(int n) {
    char text[32];
    // 7 gives "User-007" and 1000 gives "User-1000".
    std::snprintf(text, sizeof text, n < 1000 ? "User-%03d" : "User-%d", n);
    return text;
}

}  // namespace

// --- the list ---

std::string IpText(uint32_t low, uint32_t high) {
    // Equality does not depend on byte order, so no conversion is needed. A single address is
    // stored as a range whose ends are equal.
    if (low == high) return Dotted(low);
    return Dotted(low) + "-" + Dotted(high);
}

std::string AuthText(const Account& a) {
    std::string text;
    // Puts the joiner before a part only when something is there already: IP and password together
    // give "IP + UserPass", no method at all gives an empty text.
    auto add = [&text](const char* part) {
        if (!text.empty()) text += " + ";
        text += part;
    };
    if (a.EnableIPAddress) add("IP");
    if (a.EnableMACAddress) add("MAC");
    if (a.EnableUserPassword) add("UserPass");
    return text;
}

std::array<std::string, kAccountColumns> AccountRowTexts(const Account& a,
                                                         const std::vector<TimeSchedule>& schedules,
                                                         const std::vector<WebFilterRecord>& filters) {
    // The position in this list is the column number, so a new column must go in at the place its
    // constant names. The filter comes before the schedule, unlike in the parameters.
    return {Text(a.UserName),
            IpText(a.IPAddressLow, a.IPAddressHigh),
            Text(a.MACAddress),
            std::to_string(a.MaxConn),
            std::to_string(a.BandWidth),
            std::to_string(a.Enable),
            std::to_string(a.IsGroup),
            a.BelongsGroup ? Text(a.BelongsGroupName) : std::string(),
            Text(a.DisableDateTime),
            NameAt(filters, a.WebFilter),
            NameAt(schedules, a.TimeSchedule),
            AuthText(a)};
}

bool AccountCellLess(int column, const std::string& a, const std::string& b) {
    if (column != kColumnIp) return a < b;
    auto key = [](const std::string& text) -> uint32_t {
        uint32_t address = 0;
        std::string_view first(text);
        // Only the start of a range counts. Without a dash, find gives npos and substr keeps the
        // whole text.
        first = first.substr(0, first.find('-'));
        // Host order makes the first number of the address weigh most. Text that is no address
        // counts as 0 and sorts first.
        return ParseAddress(first, address) ? ntohl(address) : 0;
    };
    const uint32_t ka = key(a), kb = key(b);
    return ka != kb ? ka < kb : a < b;
}

std::string ColumnWidthsText(const ColumnWidths& widths) {
    std::string text;
    for (int i = 0; i < kAccountColumns; ++i) {
        if (i > 0) text += ",";
        text += std::to_string(widths[static_cast<std::size_t>(i)]);
    }
    return text;
}

ColumnWidths ParseColumnWidths(std::string_view text) {
    // Starting from the defaults means that columns the text does not reach keep their default
    // width.
    ColumnWidths widths = kDefaultColumnWidths;
    if (Trim(text).empty()) return widths;
    for (int i = 0; i < kAccountColumns && !text.empty(); ++i) {
        std::size_t comma = text.find(',');
        std::string_view part = Trim(text.substr(0, comma));
        int value = 0;
        for (char c : part) {
            // The limit on value stops the sum long before it could overflow: "999999" ends at
            // 99999.
            if (c < '0' || c > '9' || value > 10000) break;
            value = value * 10 + (c - '0');
        }
        // A part that is empty, zero or does not start with a digit becomes 100: "12,,80" gives
        // 12, 100 and 80.
        widths[static_cast<std::size_t>(i)] = value == 0 ? 100 : value;
        // After a trailing comma the rest is empty and the loop ends, so the next column keeps its
        // default instead of getting 100.
        text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
    }
    return widths;
}

std::string MacListText(const std::vector<MacListRow>& rows) {
    std::string text;
    // Tab-separated rows numbered from 1, each closed by a carriage return and line feed.
    for (std::size_t i = 0; i < rows.size(); ++i)
        text += std::to_string(i + 1) + "\t" + rows[i].userName + "\t" + rows[i].ipText + "\t" +
                rows[i].macText + "\r\n";
    return text;
}

// --- the editor's texts ---

IpParse ParseIpText(std::string_view text, uint32_t& low, uint32_t& high) {
    // low and high are written only for kOk, so a caller must look at the result before using
    // them.
    text = Trim(text);
    if (text.empty()) return IpParse::kEmpty;
    const std::size_t dash = text.find('-');
    uint32_t l = 0, h = 0;
    if (dash == std::string_view::npos) {
        if (!ParseAddress(text, l)) return IpParse::kBad;
        // One address becomes a range of one, the form IpText shows again without a dash.
        h = l;
    } else if (!ParseAddress(text.substr(0, dash), l) || !ParseAddress(text.substr(dash + 1), h)) {
        return IpParse::kBad;
    }
    if (ntohl(l) > ntohl(h)) return IpParse::kSwapped;
    low = l;
    high = h;
    return IpParse::kOk;
}

bool NormaliseMac(std::string_view text, std::string& mac) {
    // Brings a typed address to its stored form: "00-11-22-AA-BB-CC" becomes "001122aabbcc". An
    // empty text succeeds with an empty mac, so a caller that needs an address must test for that
    // itself.
    text = Trim(text);
    std::string digits;
    // Separators go between the pairs only: "0-011..." is not a MAC text.
    char separator = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '-' || c == ':') {
            // Dashes and colons may not be mixed in one address.
            if (separator != 0 && separator != c) return false;
            // A separator can neither open nor end the text, nor split a pair.
            if (digits.empty() || digits.size() % 2 != 0 || i + 1 == text.size()) return false;
            separator = c;
            continue;
        }
        // A thirteenth digit is refused here, so digits cannot grow past the stored length.
        if (!std::isxdigit(static_cast<unsigned char>(c)) || digits.size() == kMacDigits) return false;
        digits += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    // Too few digits are refused, but none at all is allowed.
    if (!digits.empty() && digits.size() != kMacDigits) return false;
    if (separator != 0) {
        // With separators, all five of them.
        std::size_t count = static_cast<std::size_t>(std::count(text.begin(), text.end(), separator));
        // Twelve digits make six pairs and so five separators; "0011-22334455" has one and is
        // refused.
        if (count != kMacDigits / 2 - 1) return false;
    }
    mac = digits;
    return true;
}

std::string ProposeUserName(const std::vector<Account>& accounts) {
    std::set<std::string> used;
    for (const Account& a : accounts) used.insert(Lower(Text(a.UserName)));
    // Starts one past the number of accounts and counts up to the first free name. With four
    // accounts, one of them named "user-005", the result is "User-006". The loop ends because the
    // list can occupy only so many numbers.
    for (int n = static_cast<int>(accounts.size()) + 1;; ++n) {
        std::string name = NumberedName(n);
        if (used.count(Lower(name)) == 0) return name;
    }
}

// Sets all three flags anew: 0 is IP, 1 MAC, 2 password, 3 IP and password, 4 MAC and password, 5
// IP and MAC. Another value switches all three off.
void ApplyAuthType(Account& a, int authType) {
    a.EnableUserPassword = authType == 2 || authType == 3 || authType == 4;
    a.EnableIPAddress = authType == 0 || authType == 3 || authType == 5;
    a.EnableMACAddress = authType == 1 || authType == 4 || authType == 5;
}

// Passing -1 or the list length as except leaves no group out.
std::vector<std::string> GroupNames(const std::vector<Account>& accounts, int except) {
    std::vector<std::string> names;
    for (std::size_t i = 0; i < accounts.size(); ++i)
        if (accounts[i].IsGroup && static_cast<int>(i) != except) names.push_back(Text(accounts[i].UserName));
    return names;
}

// Returns the first match in list order, or -1. SameAccountName decides what counts as equal, so
// callers should not compare names themselves.
int FindAccountByName(const std::vector<Account>& accounts, std::string_view name) {
    for (std::size_t i = 0; i < accounts.size(); ++i)
        if (SameAccountName(Text(accounts[i].UserName), name)) return static_cast<int>(i);
    return -1;
}

// --- the editor's fields ---

EditorValues LoadEditorValues(const Account& a) {
    EditorValues v;
    v.userName = Text(a.UserName);
    v.password = Text(a.Password);
    v.ipText = IpText(a.IPAddressLow, a.IPAddressHigh);
    v.macText = Text(a.MACAddress);
    v.groupName = Text(a.BelongsGroupName);
    v.usePassword = a.EnableUserPassword != 0;
    v.useIp = a.EnableIPAddress != 0;
    v.useMac = a.EnableMACAddress != 0;
    v.belongsGroup = a.BelongsGroup != 0;
    v.isGroup = a.IsGroup != 0;
    v.enable = a.Enable != 0;
    v.maxConn = a.MaxConn;
    v.bandWidth = a.BandWidth;
    v.serviceMask = a.ServiceMask;
    v.useFilter = a.WebFilter != -1;
    // With no filter the index becomes 0 rather than -1, so useFilter alone tells whether there is
    // one. The schedule below follows the same rule.
    v.webFilter = v.useFilter ? a.WebFilter : 0;
    v.useSchedule = a.TimeSchedule != -1;
    v.timeSchedule = v.useSchedule ? a.TimeSchedule : 0;
    v.autoDisable = a.AutoDisable != 0;
    // These values stand for the parts sscanf does not reach: "2024-05" gives 2024-05-01 00:00:00,
    // and an empty text gives the start of 2000.
    int parts[6] = {2000, 1, 1, 0, 0, 0};
    std::sscanf(Text(a.DisableDateTime).c_str(), "%d-%d-%d %d:%d:%d", &parts[0], &parts[1], &parts[2],
                &parts[3], &parts[4], &parts[5]);
    v.year = parts[0];
    v.month = parts[1];
    v.day = parts[2];
    v.hour = parts[3];
    v.minute = parts[4];
    v.second = parts[5];
    return v;
}

EditorValues NewEditorValues(const std::vector<Account>& accounts, int authType, const LocalDateTime& now) {
    // Loading a fresh record lets a new account take its starting values from Account's own
    // defaults; the name, IP text and date are replaced afterwards.
    Account fresh;
    ApplyAuthType(fresh, authType);
    EditorValues v = LoadEditorValues(fresh);
    v.ipText.clear();  // the "0.0.0.0" of an empty record is no address to propose
    v.userName = ProposeUserName(accounts);
    v.year = now.year;
    v.month = now.month;
    v.day = now.day;
    v.hour = now.hour;
    v.minute = now.minute;
    v.second = now.second;
    return v;
}

// Takes over the limits, schedule, filter, services and Enable flag. The name, password,
// addresses, membership and automatic disabling stay the account's own.
void CopyGroupSettings(const Account& group, EditorValues& v) {
    v.maxConn = group.MaxConn;
    v.bandWidth = group.BandWidth;
    v.useSchedule = group.TimeSchedule != -1;
    v.timeSchedule = v.useSchedule ? group.TimeSchedule : 0;
    v.useFilter = group.WebFilter != -1;
    v.webFilter = v.useFilter ? group.WebFilter : 0;
    v.serviceMask = group.ServiceMask;
    v.enable = group.Enable != 0;
}

// Returns the first problem found, so the order of the tests decides which message appears. index
// is the account being edited, whose own name is no duplicate.
EditorProblem CheckEditorValues(const EditorValues& v, const std::vector<Account>& accounts, int index) {
    // Lengths are counted in bytes and before trimming, so blanks around the name count too.
    if (v.userName.size() > kMaxUserNameLength || v.password.size() > kMaxPasswordLength)
        return EditorProblem::kNameOrLength;
    // Judged as StoreEditorValues will store it, without the outer blanks.
    const std::string_view name = Trim(v.userName);
    if (name.empty()) return EditorProblem::kNameOrLength;
    if (HasControlCharacter(name) || HasControlCharacter(v.password)) return EditorProblem::kNameCharacters;
    const int same = FindAccountByName(accounts, name);
    if (same != -1 && same != index) return EditorProblem::kDuplicateName;
    // A group's address fields are greyed in the editor, so their content must not block saving
    // it.
    if (!v.isGroup) {
        uint32_t low = 0, high = 0;
        // Text that is no address is refused even with the IP box off; an empty field is a problem
        // only with the box on. The MAC address below is treated alike.
        switch (ParseIpText(v.ipText, low, high)) {
            case IpParse::kBad:
                return EditorProblem::kBadIp;
            case IpParse::kSwapped:
                return EditorProblem::kSwappedIp;
            case IpParse::kEmpty:
                if (v.useIp) return EditorProblem::kMissingIp;
                break;
            case IpParse::kOk:
                break;
        }
        std::string mac;
        if (!NormaliseMac(v.macText, mac)) return EditorProblem::kBadMac;
        if (v.useMac && mac.empty()) return EditorProblem::kMissingMac;
    }
    return EditorProblem::kNone;
}

const char* EditorProblemText(EditorProblem problem) {
    switch (problem) {
        case EditorProblem::kNone:
            return "";
        case EditorProblem::kNameOrLength:
        // Two problems share one message here, so the text alone does not tell them apart;
        // LastProblem in the dialog does.
        case EditorProblem::kDuplicateName:
            return "User already exists or User/IP/MAC length is illegal!";
        case EditorProblem::kNameCharacters:
            return "The user name and the password must not hold control characters such as line breaks.";
        case EditorProblem::kBadIp:
            return "The IP address must be one address such as 192.168.0.5, or a range of two joined by "
                   "\"-\" "
                   "such as 192.168.0.5-192.168.0.9.";
        case EditorProblem::kSwappedIp:
            return "The IP range starts above its end: put the lower address first.";
        case EditorProblem::kMissingIp:
            return "Enter the IP address or IP range the account is identified by.";
        case EditorProblem::kBadMac:
            return "The MAC address must be 12 hexadecimal digits (0-9, A-F), written together or in pairs "
                   "joined by \"-\" or \":\".";
        case EditorProblem::kMissingMac:
            return "Enter the MAC address the account is identified by.";
    }
    // Reached only by a value that is no enumerator. Without a default case, a compiler can warn
    // when a new problem has no text.
    return "";
}

void StoreEditorValues(const EditorValues& v, Account& a) {
    // Expects values that passed CheckEditorValues. It tests nothing and reports nothing; address
    // text it cannot parse becomes an empty address.
    CopyText(a.UserName, Trim(v.userName));
    CopyText(a.Password, v.password);
    a.EnableUserPassword = v.usePassword;
    a.EnableIPAddress = v.useIp;
    a.EnableMACAddress = v.useMac;
    uint32_t low = 0, high = 0;
    if (ParseIpText(v.ipText, low, high) == IpParse::kOk) {
        a.IPAddressLow = low;
        a.IPAddressHigh = high;
    } else {
        // Reached with an empty field, and for a group with any text that does not parse. Zero at
        // both ends means no address, which AddressHasAccount relies on.
        a.IPAddressLow = a.IPAddressHigh = 0;
    }
    std::string mac;
    if (!NormaliseMac(v.macText, mac)) mac.clear();
    CopyText(a.MACAddress, mac);
    // Being a group overrides membership. Set before the next line, which clears the group name of
    // an account that is no member.
    a.BelongsGroup = v.belongsGroup && !v.isGroup;
    CopyText(a.BelongsGroupName, a.BelongsGroup ? v.groupName : std::string());
    a.IsGroup = v.isGroup;
    a.Enable = v.enable;
    // -1 means unlimited, so anything lower is brought up to it.
    a.MaxConn = std::max(v.maxConn, -1);
    a.BandWidth = std::max(v.bandWidth, -1);
    // Drops bits that belong to no known service.
    a.ServiceMask = v.serviceMask & kAllServices;
    a.WebFilter = v.useFilter ? v.webFilter : -1;
    a.TimeSchedule = v.useSchedule ? v.timeSchedule : -1;
    a.AutoDisable = v.autoDisable;
    char when[64];
    // Writes the form LoadEditorValues reads back, such as "2024-05-01 08:00:00". The year, month
    // and day are stored even with autoDisable off.
    std::snprintf(when, sizeof when, "%04d-%02d-%02d %02d:%02d:%02d", v.year, v.month, v.day, v.hour,
                  v.minute, v.second);
    CopyText(a.DisableDateTime, when);
}

// positions gives the new place for each old one, -1 for a deleted record. With {0, -1, 1}, index
// 0 stays, 1 becomes -1 (none) and 2 becomes 1. Returns the accounts that changed; field picks the
// filter or the schedule.
std::vector<int> RenumberRecordIndexes(std::vector<Account>& accounts, int32_t Account::*field,
                                       const std::vector<int>& positions) {
    std::vector<int> changed;
    for (std::size_t i = 0; i < accounts.size(); ++i) {
        int32_t& index = accounts[i].*field;
        // An account without a record, or with an index beyond the old list, is left as it is.
        if (index < 0 || static_cast<std::size_t>(index) >= positions.size()) continue;
        const int moved = positions[static_cast<std::size_t>(index)];
        if (moved == index) continue;
        index = moved;
        changed.push_back(static_cast<int>(i));
    }
    return changed;
}

// Call it after the group has its new name, passing the old one. Returns the members whose group
// name was rewritten.
std::vector<int> FollowGroupRename(std::vector<Account>& accounts, int groupIndex, const std::string& oldName) {
    std::vector<int> changed;
    if (groupIndex < 0 || static_cast<std::size_t>(groupIndex) >= accounts.size() || oldName.empty()) return changed;
    const Account& group = accounts[static_cast<std::size_t>(groupIndex)];
    const std::string newName = Text(group.UserName);
    // This is an exact comparison, so a change of case alone is carried to the members as well.
    if (!group.IsGroup || newName == oldName) return changed;
    for (std::size_t i = 0; i < accounts.size(); ++i) {
        Account& a = accounts[i];
        // Groups are skipped, so the group reference held above is not written through in this
        // loop.
        if (a.IsGroup || !a.BelongsGroup || !SameAccountName(Text(a.BelongsGroupName), oldName)) continue;
        CopyText(a.BelongsGroupName, newName);
        changed.push_back(static_cast<int>(i));
    }
    return changed;
}

// --- system users and files ---

int AddSystemUsers(std::vector<Account>& accounts, const std::vector<std::string>& users,
                   const std::string& disableDateTime) {
    std::set<std::string> known;
    for (const Account& a : accounts) known.insert(Lower(Text(a.UserName)));
    int added = 0;
    for (const std::string& user : users) {
        Account a;
        CopyText(a.UserName, user);
        // The name is compared as it stands in the record's field, not as passed in. insert fails
        // both for a name already in the list and for one repeated in users.
        if (!known.insert(Lower(Text(a.UserName))).second) continue;
        // The marker in place of a password is how RemoveSystemUsers recognises these accounts.
        CopyText(a.Password, kSystemPasswordMarker);
        a.EnableUserPassword = 1;
        CopyText(a.DisableDateTime, disableDateTime);
        accounts.push_back(a);
        ++added;
    }
    return added;
}

int RemoveSystemUsers(std::vector<Account>& accounts) {
    // Goes by the marker alone, so an account whose password was changed since stays. The rest
    // keep their order but move up, which makes positions noted earlier invalid.
    return static_cast<int>(std::erase_if(
        accounts, [](const Account& a) { return std::strcmp(a.Password, kSystemPasswordMarker) == 0; }));
}

void RemoveAccountsAt(std::vector<Account>& accounts, std::vector<int> indexes) {
    std::sort(indexes.begin(), indexes.end());
    // Without this, a position given twice would also delete the account that moved into its
    // place.
    indexes.erase(std::unique(indexes.begin(), indexes.end()), indexes.end());
    // Goes from the highest position down, so an erase does not shift those still to come: {1, 3,
    // 1} removes 3, then 1. Positions outside the list are ignored.
    for (auto it = indexes.rbegin(); it != indexes.rend(); ++it)
        if (*it >= 0 && static_cast<std::size_t>(*it) < accounts.size())
            accounts.erase(accounts.begin() + *it);
}

bool LooksLikeAccountsFile(std::string_view text) {
    // A NUL byte marks the content as something other than a text file.
    if (text.find('\0') != std::string_view::npos) return false;
    ProfileFile file;
    file.Parse(text);
    if (!file.HasKey("System", "UserCount")) return false;
    const std::string count = file.GetString("System", "UserCount", "");
    // The count must be digits only, so "-1" and "12a" fail. It is not compared with the accounts
    // actually present.
    return !count.empty() &&
           std::all_of(count.begin(), count.end(), [](char c) { return c >= '0' && c <= '9'; });
}

Account ScannedAccount(const std::vector<Account>& accounts, const std::string& computerName,
                       uint32_t address, const std::string& mac, int authType,
                       const std::string& disableDateTime) {
    Account a;
    // The name comes off the network: only a plain host name is taken as it is.
    const bool plain =
        !computerName.empty() && std::all_of(computerName.begin(), computerName.end(), [](char c) {
            return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.';
        });
    std::string name = computerName;
    // With four accounts the substitute is "User-5", without the zeros ProposeUserName adds.
    if (!plain || FindAccountByName(accounts, name) != -1)
        name = "User-" + std::to_string(accounts.size() + 1);
    // The substitute may be taken too; ProposeUserName then searches on until a name is free.
    if (FindAccountByName(accounts, name) != -1) name = ProposeUserName(accounts);
    CopyText(a.UserName, name);
    a.IPAddressLow = a.IPAddressHigh = address;
    CopyText(a.MACAddress, mac);
    a.ServiceMask = kAllServices;
    // -1 means unlimited for the two limits and no record for the filter and schedule.
    a.MaxConn = a.BandWidth = a.WebFilter = a.TimeSchedule = -1;
    ApplyAuthType(a, authType);
    CopyText(a.DisableDateTime, disableDateTime);
    return a;
}

bool AddressHasAccount(const std::vector<Account>& accounts, uint32_t address, const std::string& mac) {
    const uint32_t host = ntohl(address);
    for (const Account& a : accounts) {
        // A group's addresses do not identify a computer, so they do not count.
        if (a.IsGroup) continue;
        // The test against 0 skips accounts without an address; zero reads the same in either byte
        // order. The flag for identifying by IP is not consulted: a stored address is enough.
        if (ntohl(a.IPAddressLow) <= host && host <= ntohl(a.IPAddressHigh) && a.IPAddressLow != 0)
            return true;
        // An empty mac is not compared, because accounts without a MAC address store an empty one.
        if (!mac.empty() && SameAccountName(Text(a.MACAddress), mac)) return true;
    }
    return false;
}

int64_t ScanAddressCount(uint32_t low, uint32_t high) {
    // Counts both ends, so .5 to .9 is 5. The 64-bit type is needed twice: the full range has
    // 4294967296 addresses, one more than 32 bits hold, and a swapped range must come out negative
    // to become 0.
    const int64_t n = static_cast<int64_t>(ntohl(high)) - static_cast<int64_t>(ntohl(low)) + 1;
    return n > 0 ? n : 0;
}

uint32_t FirstHostOfNetwork(uint32_t address) { return htonl((ntohl(address) & 0xFFFFFF00u) | 1u); }
