// Rules on account lists shared by the account store, the web administration and the console's
// account editor: how account names compare, and what a group hands to its members.
#pragma once

#include <string_view>
#include <vector>

#include "accounts/account.h"

// Account names compare without regard to (ASCII) case: logins, group membership, recipients.
bool SameAccountName(std::string_view a, std::string_view b);

// The group rule: the group's connection and bandwidth limits, schedule, web filter, services
// and enable flag are copied into every member (an account that is not a group, has
// BelongsGroup set and names the group). Only a group hands its rights on. Returns the indexes
// of the members changed; none when groupIndex names no group.
std::vector<int> ApplyGroupRights(std::vector<Account>& accounts, int groupIndex);
