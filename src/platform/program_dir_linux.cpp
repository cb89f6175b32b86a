// The program directory: $QORVANE_HOME when set, else the directory of the executable.
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "platform/program_dir.h"

namespace {

std::string WithoutTrailingSlash(std::string directory) {
    while (!directory.empty() && directory.back() == '/') directory.pop_back();
    return directory;
}

}  // namespace

std::string FindProgramDirectory() {
    const char* home = std::getenv("QORVANE_HOME");
    if (home && *home) return WithoutTrailingSlash(home);
    std::string exe = ExecutablePath();
    std::size_t slash = exe.rfind('/');
    if (slash == std::string::npos) return ".";
    return exe.substr(0, slash);  // "" for an executable in "/", so that dir + "/name" still works
}

namespace {

std::string& Storage() {
    static std::string directory = FindProgramDirectory();
    return directory;
}

}  // namespace

const std::string& ProgramDirectory() { return Storage(); }

void SetProgramDirectory(const std::string& directory) { Storage() = WithoutTrailingSlash(directory); }

std::string ExecutablePath() {
    char buffer[4096];
    ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0) return {};
    std::string path(buffer, static_cast<std::size_t>(n));
    // The kernel marks an executable that was replaced on disk; the name is still the right one.
    const std::string deleted = " (deleted)";
    if (path.size() > deleted.size() &&
        path.compare(path.size() - deleted.size(), deleted.size(), deleted) == 0)
        path.resize(path.size() - deleted.size());
    return path;
}
