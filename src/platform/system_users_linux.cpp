// The system's users from the password and group databases (NSS: local files, sssd, winbind).
#include <grp.h>
#include <pwd.h>
#include <shadow.h>
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <mutex>
#include <set>
#include <string_view>

#include "platform/system_users.h"

namespace {

constexpr uid_t kFirstUserId = 1000;

// Accounts whose shell refuses logons are treated as disabled.
bool HasLoginShell(const char* shell) {
    if (shell == nullptr || *shell == '\0') return false;
    std::string_view s(shell);
    auto endsWith = [&s](std::string_view tail) {
        return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
    };
    return !endsWith("/nologin") && !endsWith("/false");
}

// Only root reads the shadow database; for anybody else a user is not known to be locked.
bool IsLocked(const char* user) {
    struct spwd entry {};
    struct spwd* found = nullptr;
    char buffer[4096];
    if (::getspnam_r(user, &entry, buffer, sizeof buffer, &found) != 0 || found == nullptr) return false;
    const long today = static_cast<long>(std::time(nullptr) / 86400);
    return IsLockedShadowEntry(found->sp_pwdp, found->sp_expire, today);
}

// getpwent and getgrnam keep process-wide state; this lock keeps our own walks apart.
std::mutex& DatabaseLock() {
    static std::mutex lock;
    return lock;
}

}  // namespace

std::vector<std::string> ListSystemUsers(const std::string& groupName) {
    std::vector<std::string> users;
    std::lock_guard<std::mutex> guard(DatabaseLock());

    bool everyone = groupName.empty() || groupName == ".";
    gid_t groupId = 0;
    std::set<std::string> members;
    if (!everyone) {
        const struct group* entry = ::getgrnam(groupName.c_str());
        if (entry == nullptr) return users;
        groupId = entry->gr_gid;
        for (char** m = entry->gr_mem; m != nullptr && *m != nullptr; ++m) members.insert(*m);
    }

    ::setpwent();
    while (const passwd* pw = ::getpwent()) {
        if (pw->pw_name == nullptr || !HasLoginShell(pw->pw_shell)) continue;
        bool wanted =
            everyone ? pw->pw_uid >= kFirstUserId : pw->pw_gid == groupId || members.count(pw->pw_name) != 0;
        if (wanted && !IsLocked(pw->pw_name)) users.emplace_back(pw->pw_name);
    }
    ::endpwent();
    return users;
}

bool IsLockedShadowEntry(const char* passwordField, long expireDay, long today) {
    if (passwordField != nullptr && passwordField[0] == '!') return true;
    return expireDay > 0 && expireDay <= today;  // 0 is read as "never" as well
}

bool IsListedSystemUser(const std::string& groupName, const std::string& user) {
    if (user.empty()) return false;
    std::lock_guard<std::mutex> guard(DatabaseLock());
    const passwd* pw = ::getpwnam(user.c_str());
    if (pw == nullptr || !HasLoginShell(pw->pw_shell)) return false;
    if (groupName.empty() || groupName == ".") return pw->pw_uid >= kFirstUserId;
    const gid_t primary = pw->pw_gid;
    const struct group* entry = ::getgrnam(groupName.c_str());
    if (entry == nullptr) return false;
    if (entry->gr_gid == primary) return true;
    for (char** m = entry->gr_mem; m != nullptr && *m != nullptr; ++m)
        if (user == *m) return true;
    return false;
}
