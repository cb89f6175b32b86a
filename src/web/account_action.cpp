// The account edits of the web administration: field by field checks, then the change.
#include "web/account_action.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "accounts/group_rule.h"
#include "runtime/host_name.h"
#include "web/form_decode.h"

namespace {

// strnlen keeps the read inside the array even without a terminator. The view points into the
// account and is good only while that stays in place.
std::string_view NameOf(const Account& a) { return std::string_view(a.UserName, strnlen(a.UserName, kUserNameSize)); }

// A field that is there with a non-empty value.
bool HasValue(std::string_view body, std::string_view name, std::string& value) {
    return GetFormField(body, name, value) && !value.empty();
}

ActionResult Bad(std::string_view field, std::string_view problem) {
    ActionResult r;
    r.outcome = ActionOutcome::kBadInput;
    r.field.assign(field);
    r.problem.assign(problem);
    return r;
}

// True when the account file gives this value back unchanged from a "key=value" line: no line
// breaks or other control bytes, no blanks at either end, no comment marker after a blank,
// and no "[" with "]" (which would read as a section line).
bool StoresVerbatim(std::string_view v) {
    // unsigned char keeps bytes from 0x80 up, as in UTF-8 names, from looking negative and being
    // refused.
    for (unsigned char c : v) {
        if (c < 0x20 || c == 0x7F) return false;
    }
    if (!v.empty() && (v.front() == ' ' || v.back() == ' ')) return false;
    if (v.find(" #") != std::string_view::npos || v.find(" //") != std::string_view::npos) return false;
    // One kind of bracket alone passes: "a[1" is kept, "a[1]" is refused.
    if (v.find('[') != std::string_view::npos && v.find(']') != std::string_view::npos) return false;
    return true;
}

// An optional sign and decimal digits, from -1 (unlimited) up to the largest 32-bit value.
std::optional<int32_t> ParseLimit(const std::string& text) {
    // Twelve characters are enough for every value in range and keep strtoll far from overflow.
    if (text.empty() || text.size() > 12) return std::nullopt;
    std::size_t i = text[0] == '-' || text[0] == '+' ? 1 : 0;
    if (i == text.size()) return std::nullopt;
    for (std::size_t k = i; k < text.size(); ++k) {
        if (text[k] < '0' || text[k] > '9') return std::nullopt;
    }
    long long value = std::strtoll(text.c_str(), nullptr, 10);
    // "-1" and "+5" pass; "-2" and "2147483648" do not.
    if (value < -1 || value > INT32_MAX) return std::nullopt;
    return static_cast<int32_t>(value);
}

// Reads exactly count numbers separated by sep ("2030-1-31", "23:59:59"); nothing else.
bool ParseNumbers(const std::string& text, char sep, int count, int* out) {
    std::size_t at = 0;
    for (int n = 0; n < count; ++n) {
        if (n > 0) {
            if (at >= text.size() || text[at] != sep) return false;
            ++at;
        }
        std::size_t start = at;
        long value = 0;
        // Five digits at most, so value cannot overflow; a sixth digit stays unread and fails the
        // separator or end test.
        while (at < text.size() && text[at] >= '0' && text[at] <= '9' && at - start < 5) {
            value = value * 10 + (text[at] - '0');
            ++at;
        }
        if (at == start) return false;
        out[n] = static_cast<int>(value);
    }
    return at == text.size();
}

bool ValidDate(int y, int m, int d) {
    static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (y < 1970 || y > 9999 || m < 1 || m > 12 || d < 1) return false;
    // 2000 and 2024 are leap years, 2100 is not.
    bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    return d <= kDays[m - 1] + (m == 2 && leap ? 1 : 0);
}

// "hh:mm:ss", or "hh:mm" as a browser's time input sends a time with no seconds.
bool ParseTime(const std::string& text, int* hms) {
    hms[2] = 0;
    // For "12:30" the first try stops before it writes hms[2], so the seconds keep the 0 set
    // above. A text with bad seconds fails the second try too, which must end after the minutes.
    if (!ParseNumbers(text, ':', 3, hms) && !ParseNumbers(text, ':', 2, hms)) return false;
    return hms[0] <= 23 && hms[1] <= 59 && hms[2] <= 59;
}

bool ParseAddress(std::string_view text, uint32_t& networkOrder) {
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    uint32_t address = 0;
    if (!ParseDottedIpv4(text, address)) return false;
    networkOrder = htonl(address);
    return true;
}

// The fields of the add and edit forms, checked before any of them is applied.
struct AccountFields {
    // An unset optional means the form did not give the field and an edit keeps the old value. The
    // flags have no such state: each one is written on every add and edit.
    std::optional<std::string> userName, password, mac, disableDateTime;
    std::optional<int32_t> maxConn, bandWidth;
    std::optional<uint32_t> ipLow, ipHigh;
    bool enable = false, autoDisable = false, usePassword = false, useIp = false, useMac = false;
};

// Returns the first problem found, or nothing when all fields passed. f may be partly filled after
// a problem, so the caller must drop it then.
std::optional<ActionResult> ReadFields(std::string_view body, AccountFields& f) {
    std::string v;
    if (GetFormField(body, "username", v)) {
        if (v.empty()) return Bad("username", "must not be empty");
        if (v.size() > kMaxUserName) return Bad("username", "is longer than 256 characters");
        if (!StoresVerbatim(v)) return Bad("username", "holds characters that cannot be stored");
        f.userName = v;
    }
    // An empty password field means no change, so an edit form can leave it blank.
    if (HasValue(body, "password", v)) {
        if (v.size() > kMaxPassword) return Bad("password", "is longer than 48 characters");
        if (v.find('\0') != std::string::npos) return Bad("password", "holds characters that cannot be stored");
        f.password = v;
    }
    if (GetFormField(body, "macaddress", v)) {
        std::string digits;
        for (char c : v) {
            // Separators are dropped: "00:1a:2b:3c:4d:5e" is kept as "001a2b3c4d5e".
            if (c == ':' || c == '-' || c == '.' || c == ' ') continue;
            if (!std::isxdigit(static_cast<unsigned char>(c)) || digits.size() == kMacDigits)
                return Bad("macaddress", "is not a MAC address of 12 hexadecimal digits");
            digits += c;
        }
        if (!digits.empty() && digits.size() != kMacDigits)
            return Bad("macaddress", "is not a MAC address of 12 hexadecimal digits");
        // Empty digits are passed on too: a blank field clears the stored address.
        f.mac = digits;
    }
    if (GetFormField(body, "connection", v)) {
        // An empty field is refused here, unlike an empty password.
        f.maxConn = ParseLimit(v);
        if (!f.maxConn) return Bad("connection", "is not a whole number of -1 or more");
    }
    if (GetFormField(body, "bandwidth", v)) {
        f.bandWidth = ParseLimit(v);
        if (!f.bandWidth) return Bad("bandwidth", "is not a whole number of -1 or more");
    }
    if (HasValue(body, "disabledate", v)) {
        int ymd[3];
        if (!ParseNumbers(v, '-', 3, ymd) || !ValidDate(ymd[0], ymd[1], ymd[2]))
            return Bad("disabledate", "is not a date (YYYY-MM-DD)");
        int hms[3] = {0, 0, 0};
        // The time counts only together with a date, and a missing one means midnight: "2030-1-31"
        // becomes "2030-01-31 00:00:00".
        if (HasValue(body, "disabletime", v) && !ParseTime(v, hms))
            return Bad("disabletime", "is not a time (hh:mm:ss)");
        char text[kDateTimeSize + 16];
        std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", ymd[0], ymd[1], ymd[2], hms[0], hms[1],
                      hms[2]);
        f.disableDateTime = text;
    }
    if (HasValue(body, "ipaddress", v)) {
        std::size_t dash = v.find('-');
        uint32_t low = 0, high = 0;
        bool ok = dash == std::string::npos
                      ? ParseAddress(v, low)
                      : ParseAddress(std::string_view(v).substr(0, dash), low) &&
                            ParseAddress(std::string_view(v).substr(dash + 1), high);
        if (dash == std::string::npos) high = low;
        if (!ok) return Bad("ipaddress", "is not an address or a range of two addresses joined by \"-\"");
        if (ntohl(low) > ntohl(high)) return Bad("ipaddress", "starts above its end");
        f.ipLow = low;
        f.ipHigh = high;
    }
    // Browsers send a check box only when it is ticked, so presence alone means on, whatever the
    // value, and absence switches the flag off.
    f.enable = GetFormField(body, "enable", v);
    f.autoDisable = GetFormField(body, "autodisable", v);
    f.usePassword = GetFormField(body, "usepassword", v);
    f.useIp = GetFormField(body, "useipaddress", v);
    f.useMac = GetFormField(body, "usemacaddress", v);
    return std::nullopt;
}

template <std::size_t N>
void CopyField(char (&field)[N], const std::string& value) {
    // Longer values are cut to leave room for the terminator.
    std::size_t n = std::min(value.size(), N - 1);
    std::memcpy(field, value.data(), n);
    field[n] = '\0';
}

void ApplyFields(const AccountFields& f, Account& a) {
    if (f.userName) CopyField(a.UserName, *f.userName);
    if (f.password) CopyField(a.Password, *f.password);
    if (f.mac) CopyField(a.MACAddress, *f.mac);
    a.Enable = f.enable;
    a.AutoDisable = f.autoDisable;
    a.EnableUserPassword = f.usePassword;
    a.EnableIPAddress = f.useIp;
    a.EnableMACAddress = f.useMac;
    if (f.maxConn) a.MaxConn = *f.maxConn;
    if (f.bandWidth) a.BandWidth = *f.bandWidth;
    if (f.disableDateTime) CopyField(a.DisableDateTime, *f.disableDateTime);
    // ReadFields sets both ends together, so testing the low one is enough.
    if (f.ipLow) {
        a.IPAddressLow = *f.ipLow;
        a.IPAddressHigh = *f.ipHigh;
    }
}

// Gives the index of the first match, or -1. Any insertion or removal can make the index stale.
int FindAccount(const std::vector<Account>& accounts, std::string_view name) {
    for (std::size_t i = 0; i < accounts.size(); ++i) {
        if (SameAccountName(NameOf(accounts[i]), name)) return static_cast<int>(i);
    }
    return -1;
}

ActionResult Outcome(ActionOutcome outcome) {
    ActionResult r;
    r.outcome = outcome;
    return r;
}

// A user may change only the password, and only for the account that carries the login name.
// Anything short of that, such as another userid or a blank password, redirects without a message.
ActionResult ChangeOwnPassword(std::string_view body, std::string_view loginName, const std::string& userId,
                               int found, std::vector<Account>& accounts) {
    std::string v;
    if (found < 0 || !SameAccountName(userId, loginName)) return Outcome(ActionOutcome::kRedirect);
    if (!GetFormField(body, "edit", v) || !HasValue(body, "password", v)) return Outcome(ActionOutcome::kRedirect);
    if (v.size() > kMaxPassword) return Bad("password", "is longer than 48 characters");
    if (v.find('\0') != std::string::npos) return Bad("password", "holds characters that cannot be stored");
    CopyField(accounts[static_cast<std::size_t>(found)].Password, v);
    return Outcome(ActionOutcome::kSaveAccounts);
}

}  // namespace

// Tries the actions in a fixed order and performs the first that fits: administrator password,
// refresh, logout, the user's own password, delete, then add or edit. Changes are made to accounts
// in memory; the returned outcome tells the caller what to save, since nothing is written to a
// file here.
ActionResult ApplyAccountAction(std::string_view body, bool administrator, std::string_view loginName,
                                std::vector<Account>& accounts, const std::tm& now) {
    std::string v;
    // For other users this field is passed over and the checks below go on.
    if (administrator && HasValue(body, "changeadminpassword", v)) {
        if (!HasValue(body, "adminpassword", v)) return Outcome(ActionOutcome::kRedirect);
        if (v.size() > kMaxConsolePassword) return Bad("adminpassword", "is longer than 1023 characters");
        if (v.find('\0') != std::string::npos) return Bad("adminpassword", "holds characters that cannot be stored");
        ActionResult r = Outcome(ActionOutcome::kSaveAdminPassword);
        r.adminPassword = v;
        return r;
    }
    if (GetFormField(body, "refresh", v)) return Outcome(ActionOutcome::kRefresh);
    if (GetFormField(body, "logout", v)) return Outcome(ActionOutcome::kLogout);

    std::string userId;
    const bool named = GetFormField(body, "userid", userId);
    const int found = named ? FindAccount(accounts, userId) : -1;

    if (!administrator) return ChangeOwnPassword(body, loginName, userId, found, accounts);

    if (HasValue(body, "delete", v)) {
        if (found < 0) return Outcome(ActionOutcome::kRedirect);
        accounts.erase(accounts.begin() + found);
        return Outcome(ActionOutcome::kSaveAccounts);
    }
    const bool adding = HasValue(body, "add", v);
    if (!adding && (!HasValue(body, "edit", v) || found < 0)) return Outcome(ActionOutcome::kRedirect);

    AccountFields fields;
    // All fields are checked before the list changes, so a bad form leaves no half-made edit.
    if (std::optional<ActionResult> bad = ReadFields(body, fields)) return *bad;
    // ReadFields refuses an empty name but lets a missing one pass, which is right only for an
    // edit.
    if (adding && !fields.userName) return Bad("username", "must not be empty");
    if (fields.userName) {
        int other = FindAccount(accounts, *fields.userName);
        // An edit may find its own account under the name; that is no clash.
        if (other >= 0 && (adding || other != found)) return Bad("username", "is the name of another account");
    }
    if (adding) {
        Account fresh;
        char text[kDateTimeSize + 32];
        // tm_year counts from 1900 and tm_mon from 0: 130 and 0 give 2030-01.
        std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", now.tm_year + 1900, now.tm_mon + 1,
                      now.tm_mday, now.tm_hour, now.tm_min, now.tm_sec);
        // Set before ApplyFields, so that a date from the form replaces it.
        CopyField(fresh.DisableDateTime, text);
        ApplyFields(fields, fresh);
        accounts.push_back(fresh);
    } else {
        ApplyFields(fields, accounts[static_cast<std::size_t>(found)]);
    }
    return Outcome(ActionOutcome::kSaveAccounts);
}
