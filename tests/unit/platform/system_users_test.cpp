// The system-user listing: which shadow entries count as locked.
#include "platform/system_users.h"

#include <gtest/gtest.h>

TEST(SystemUsers, LockedShadowEntries) {
    const struct {
        const char* password;
        long expire;
        bool locked;
    } cases[] = {
        {"$6$salt$hash", -1, false},
        {"!$6$salt$hash", -1, true},  // passwd -l
        {"!", -1, true},
        {"*", -1, false},             // no password set: PAM refuses it, but it is not locked
        {"$6$salt$hash", 0, false},   // 0 is read as "never"
        {"$6$salt$hash", 100, true},  // expired before today
        {"$6$salt$hash", 200, true},  // expires today
        {"$6$salt$hash", 201, false},
        {nullptr, -1, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsLockedShadowEntry(c.password, c.expire, 200), c.locked)
            << (c.password ? c.password : "null");
}
