/*
 * Builds a per-user directory name, creates the directory if needed and then checks what really
 * stands there.
 */
#include "update/private_temp_dir.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

std::string PrivateTempDirectory() {
    const char* base = std::getenv("TMPDIR");
    std::string root = (base != nullptr && base[0] == '/') ? base : "/tmp";
    while (root.size() > 1 && root.back() == '/') root.pop_back();
    std::string path = root + "/qorvane-update-" + std::to_string(getuid());
    if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return {};
    struct stat info {};
    // lstat, so a symbolic link under this name is seen as a link and refused, not followed.
    if (lstat(path.c_str(), &info) != 0) return {};
    if (!S_ISDIR(info.st_mode) || info.st_uid != getuid() || (info.st_mode & 077) != 0) return {};
    return path;
}
