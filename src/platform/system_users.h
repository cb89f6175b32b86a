// The users of this machine that may log on, standing in for a Windows domain's user list.
#pragma once

#include <string>
#include <vector>

// group "." (or empty): every user with a UID of at least 1000 and a login shell. Otherwise
// the users of that group (its listed members and the users whose primary group it is) that
// have a login shell. A group that does not exist gives no users. Never fails otherwise.
// Users locked in the shadow database (when this process may read it) are left out.
std::vector<std::string> ListSystemUsers(const std::string& group);
// Whether a shadow entry is locked: its password field starts with "!" (passwd -l, usermod -L)
// or the account expired (expireDay, days since 1970, -1 or 0 for never, is not after today).
bool IsLockedShadowEntry(const char* passwordField, long expireDay, long today);
// Whether user is one of ListSystemUsers(group): for a named group, a listed member or a user
// whose primary group it is, with a login shell; for "." or empty, any user with a login shell
// and a UID of at least 1000.
bool IsListedSystemUser(const std::string& group, const std::string& user);
