// The update check: version file, release download, signature, question and installation.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "update/update_args.h"
#include "update/update_settings.h"

struct UpdateRun {
    UpdateArguments arguments;     // defaults already filled in (address, product name)
    std::string workDirectory;
    std::string tempDirectory;     // private to this user
    UpdateSettings settings;
    // Yes/no question to the user; true for yes.
    std::function<bool(const std::string&)> ask;
    // Download progress of the release (received, expected total or 0).
    std::function<void(int64_t, int64_t)> progress;
    // Tells the user something (a reason why nothing was installed, or what was).
    std::function<void(const std::string&)> tell;
    // Whether the program in a directory was installed by the system's package manager.
    std::function<bool(const std::string&)> packaged;
};

enum UpdateResult {
    kUpdateNothingToDo = 0,  // up to date, declined or installed
    kUpdateFailed = 1,       // a reason was told
    kUpdateQuietEnd = 2      // a download failed; nothing was said
};

inline constexpr int64_t kVersionFileLimit = 64 * 1024;
inline constexpr int64_t kReleaseLimit = int64_t{1} << 30;
inline constexpr std::size_t kVersionTextCapacity = 1024;  // values hold at most 1023 bytes

UpdateResult RunUpdateCheck(const UpdateRun& run);

// Downloads the version file at address into tempDirectory and reads config/version (empty when
// the key is missing) and config/download into the two strings. False when the download fails.
bool FetchVersionFile(const std::string& address, const std::string& tempDirectory, const UpdateSettings& settings,
                      std::string& version, std::string& download);

// Whether the file at path belongs to an installed system package (asks dpkg).
bool IsPackagedInstallation(const std::string& directory);
