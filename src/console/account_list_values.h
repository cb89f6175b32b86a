// What the Account manager and the Account editor show and check, apart from their widgets:
// the list's column texts and sort keys, the IP and MAC texts, the name proposal, the
// editor's fields and their validation, the group rule and the accounts-file checks.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "accounts/account.h"

inline constexpr int kAccountColumns = 12;
enum AccountColumn {
    kColumnUserName,
    kColumnIp,
    kColumnMac,
    kColumnConnections,
    kColumnBandwidth,
    kColumnEnable,
    kColumnGroup,
    kColumnBelongsGroup,
    kColumnTime,
    kColumnWebFilter,
    kColumnTimeSchedule,
    kColumnAuth,
};
using ColumnWidths = std::array<int, kAccountColumns>;
inline constexpr ColumnWidths kDefaultColumnWidths = {100, 120, 90, 50, 50, 50, 25, 50, 100, 100, 100, 100};

// Service bits in the editor's box order: WWW, Mail, Telnet, Remote Dial-up, FTP, SOCKS, Others.
inline constexpr uint32_t kServiceBits[7] = {2, 4, 8, 16, 32, 64, 128};
inline constexpr std::size_t kMaxUserNameLength = kUserNameSize - 1;  // 256
inline constexpr std::size_t kMaxPasswordLength = kPasswordSize - 1;  // 48
inline constexpr std::size_t kMacDigits = 12;
// Auto Scan covers at most this many addresses (a /22), so that one scan ends in about a minute.
inline constexpr int kMaxScanAddresses = 1024;

// --- the list ---

// Dotted low address, or "low-high" when the two differ (both in network order).
std::string IpText(uint32_t low, uint32_t high);
// "IP", "MAC", "UserPass" joined by " + " after the switches that are on.
std::string AuthText(const Account& account);
std::array<std::string, kAccountColumns> AccountRowTexts(const Account& account,
                                                         const std::vector<TimeSchedule>& schedules,
                                                         const std::vector<WebFilterRecord>& filters);
// Whether the row text a sorts before b in column (ascending). The IP column compares the
// first addresses as numbers; every other column compares the texts.
bool AccountCellLess(int column, const std::string& a, const std::string& b);

// "100,120,..." as kept in ListWidth/Account.
std::string ColumnWidthsText(const ColumnWidths& widths);
// A missing or short text keeps the defaults; a stored 0 (or no number) becomes 100.
ColumnWidths ParseColumnWidths(std::string_view text);

// One row of MACAddress.txt: the row number from 1, user name, IP text, MAC text.
struct MacListRow {
    std::string userName, ipText, macText;
};
std::string MacListText(const std::vector<MacListRow>& rows);

// --- the editor's texts ---

enum class IpParse { kOk, kEmpty, kBad, kSwapped };
// "a.b.c.d" (low = high) or "a.b.c.d-e.f.g.h", blanks around the addresses allowed; a range
// whose first address is above its second is refused (kSwapped) rather than turned round.
IpParse ParseIpText(std::string_view text, uint32_t& low, uint32_t& high);
// "00-11-22-aa-bb-cc", "00:11:22:AA:BB:CC" and "001122aabbcc" all give "001122aabbcc"; an empty
// text gives "". False for anything else (letters beyond F, too few or too many digits).
bool NormaliseMac(std::string_view text, std::string& mac);

// "User-%03d" (from 1000 on "User-%d") with the smallest number, starting at the list length
// + 1, that no account uses (names compared without regard to case).
std::string ProposeUserName(const std::vector<Account>& accounts);
// Sets the identification switches of a new account from the AuthType preset (0..5).
void ApplyAuthType(Account& account, int authType);
// Names of the group accounts other than the one at except, in list order.
std::vector<std::string> GroupNames(const std::vector<Account>& accounts, int except);
// Index of the account named name (case-insensitive), -1 when none.
int FindAccountByName(const std::vector<Account>& accounts, std::string_view name);

// --- the editor's fields ---

struct EditorValues {
    std::string userName, password, ipText, macText, groupName;
    bool usePassword = false, useIp = false, useMac = false;
    bool belongsGroup = false, isGroup = false, enable = true;
    int maxConn = -1, bandWidth = -1;
    uint32_t serviceMask = kAllServices;
    bool useFilter = false, useSchedule = false;
    int webFilter = 0, timeSchedule = 0;  // list positions, used when the box is on
    bool autoDisable = false;
    int year = 2000, month = 1, day = 1, hour = 0, minute = 0, second = 0;
};

struct LocalDateTime {
    int year, month, day, hour, minute, second;
};

EditorValues LoadEditorValues(const Account& account);
// A fresh account's fields: every service, enabled, no limits, the proposed name, the
// identification switches of authType, the pickers at now.
EditorValues NewEditorValues(const std::vector<Account>& accounts, int authType, const LocalDateTime& now);
// "Belongs to Group": the group's limits, schedule, filter, services and enable flag.
void CopyGroupSettings(const Account& group, EditorValues& values);

enum class EditorProblem {
    kNone,
    kNameOrLength,  // empty name, or name/password/MAC over their lengths
    kDuplicateName,
    kNameCharacters,  // control characters, which the accounts file cannot hold
    kBadIp,
    kSwappedIp,
    kMissingIp,
    kBadMac,
    kMissingMac,
};
// Checks the fields of the account at index (the list length for a new one).
EditorProblem CheckEditorValues(const EditorValues& values, const std::vector<Account>& accounts, int index);
// The English text shown for a problem (translated by the caller).
const char* EditorProblemText(EditorProblem problem);
// Writes checked values into account (texts cut to their fields, MAC normalised, blanks
// around the name removed).
void StoreEditorValues(const EditorValues& values, Account& account);
// After the web-filter or schedule list was edited: field (WebFilter or TimeSchedule) of each
// account follows its record to the position given by positions (its old position's entry), and
// becomes -1 when its record was deleted. Indexes that named no record stay as they are.
// Returns the indexes of the accounts changed.
std::vector<int> RenumberRecordIndexes(std::vector<Account>& accounts, int32_t Account::*field,
                                       const std::vector<int>& positions);
// Membership is by name: when a group is renamed from oldName, its members (non-groups whose
// BelongsGroupName is oldName, without regard to case) take the new name, so that they keep
// their group. Returns the indexes of the members changed.
std::vector<int> FollowGroupRename(std::vector<Account>& accounts, int groupIndex, const std::string& oldName);

// --- system users and files ---

// Appends an account for each user whose name no account has (case-insensitive), with the
// system password marker. Returns how many were added.
int AddSystemUsers(std::vector<Account>& accounts, const std::vector<std::string>& users,
                   const std::string& disableDateTime);
// Removes every account whose password is the marker; returns how many.
int RemoveSystemUsers(std::vector<Account>& accounts);
// Removes the accounts at the given indexes (any order, duplicates ignored).
void RemoveAccountsAt(std::vector<Account>& accounts, std::vector<int> indexes);

// Whether text is an accounts file: a [System] section with a numeric UserCount.
bool LooksLikeAccountsFile(std::string_view text);

// An account found by Auto Scan: named after the machine when its name is made of host-name
// characters and no account has it yet, else "User-%d" with the list length + 1 (or the next
// free proposal when that is taken).
Account ScannedAccount(const std::vector<Account>& accounts, const std::string& computerName,
                       uint32_t address, const std::string& mac, int authType,
                       const std::string& disableDateTime);
// Whether an account already identifies the address (inside its IP range) or the MAC text.
bool AddressHasAccount(const std::vector<Account>& accounts, uint32_t address, const std::string& mac);
// The number of addresses from low to high (network order), 0 when high is below low.
int64_t ScanAddressCount(uint32_t low, uint32_t high);
// The address with its last byte replaced by 1 (network order), as the scan's starting guess.
uint32_t FirstHostOfNetwork(uint32_t address);
