// Account-name comparison and the group rule.
#include "accounts/group_rule.h"

#include <cstring>

namespace {

// Compares account names with ASCII letters folded to lower case, and uses that comparison to find
// a group's members and overwrite their rights in the caller's list.
char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Stops at the NUL or at size, so a name that fills its field is still read within bounds; the
// view borrows the field's memory.
std::string_view FieldView(const char* field, std::size_t size) {
    return std::string_view(field, ::strnlen(field, size));
}

}  // namespace

bool SameAccountName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
    return true;
}

std::vector<int> ApplyGroupRights(std::vector<Account>& accounts, int groupIndex) {
    std::vector<int> changed;
    if (groupIndex < 0 || static_cast<std::size_t>(groupIndex) >= accounts.size()) return changed;
    const Account group = accounts[static_cast<std::size_t>(groupIndex)];
    if (!group.IsGroup) return changed;
    const std::string_view groupName = FieldView(group.UserName, sizeof group.UserName);
    for (std::size_t i = 0; i < accounts.size(); ++i) {
        Account& a = accounts[i];
        // Groups are skipped, so rights pass down one level only.
        if (a.IsGroup || !a.BelongsGroup ||
            !SameAccountName(FieldView(a.BelongsGroupName, sizeof a.BelongsGroupName), groupName))
            continue;
        a.MaxConn = group.MaxConn;
        a.BandWidth = group.BandWidth;
        a.TimeSchedule = group.TimeSchedule;
        a.WebFilter = group.WebFilter;
        a.ServiceMask = group.ServiceMask;
        a.Enable = group.Enable;
        // Recorded for every member, even one whose values already equalled the group's.
        changed.push_back(static_cast<int>(i));
    }
    return changed;
}
