// Runtime directory lookup and creation.
#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/runtime_dir.h"

namespace {

// Picks the runtime directory from the environment, where the first non-empty variable wins, and
// prepares it for a single owner. Env returns an empty string for an unset variable, so unset and
// empty are treated alike. The look-ups only build a path; PrepareRuntimeDirectory creates and
// checks it.
std::string Env(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? std::string(value) : std::string();
}

std::string WithoutTrailingSlash(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

}  // namespace

std::string SystemRuntimeDirectory() {
    if (std::string dir = Env("QORVANE_SYSTEM_RUNTIME_DIR"); !dir.empty()) return WithoutTrailingSlash(dir);
    return kSystemRuntimeDirectory;
}

std::string RuntimeDirectory() {
    if (std::string dir = Env("QORVANE_RUNTIME_DIR"); !dir.empty()) return WithoutTrailingSlash(dir);
    if (std::string dir = Env("RUNTIME_DIRECTORY"); !dir.empty()) {
        // systemd may list several directories separated by colons; ours is the first.
        return WithoutTrailingSlash(dir.substr(0, dir.find(':')));
    }
    if (std::string dir = Env("XDG_RUNTIME_DIR"); !dir.empty()) return WithoutTrailingSlash(dir) + "/qorvane";
    if (::geteuid() == 0) return SystemRuntimeDirectory();
    return "/tmp/qorvane-" + std::to_string(::geteuid());
}

bool PrepareRuntimeDirectory(const std::string& dir, gid_t group) {
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return false;
    struct stat info {};
    // EEXIST tells only that the name is taken, so type and owner are checked here. lstat does not
    // follow a symbolic link, which then fails the directory test.
    if (::lstat(dir.c_str(), &info) != 0) return false;
    if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid()) {
        errno = EPERM;
        return false;
    }
    if (group != static_cast<gid_t>(-1)) {
        // The group changes first, so the chmod to 0750 admits the new group, not the old one.
        if (::chown(dir.c_str(), static_cast<uid_t>(-1), group) != 0) return false;
        return ::chmod(dir.c_str(), 0750) == 0;
    }
    return ::chmod(dir.c_str(), 0700) == 0;
}
