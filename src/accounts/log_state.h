// The request log's part of the AccountManager: the lock of the log file.
#pragma once

#include <mutex>

#include "accounts/account_manager.h"

struct AccountManager::LogState {
    // Held for the whole update of the log file (read the count, write the header, append), so
    // that lines and counts of concurrent workers never interleave.
    std::mutex fileMutex;
};
