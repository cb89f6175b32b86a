// sd_notify's datagram protocol and systemctl calls.
#include "platform/service_manager.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "platform/command_runner.h"

namespace {

// Sends state notices to the service manager's socket, runs systemctl and picks the unit
// directory. The three functions do not depend on each other and keep nothing between calls: the
// environment is read anew each time, and an empty variable counts as unset.
constexpr int kSystemctlTimeoutMs = 90000;

std::string Env(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? std::string(value) : std::string();
}

}  // namespace

bool NotifyServiceManager(const std::string& state) {
    std::string path = Env("NOTIFY_SOCKET");
    if (path.empty()) return false;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The path must be shorter than sun_path, so that a file path keeps a terminating NUL from the
    // zeroed address.
    if (path.size() >= sizeof address.sun_path) return false;
    std::memcpy(address.sun_path, path.data(), path.size());
    if (path[0] == '@') address.sun_path[0] = '\0';
    // The length of an abstract name counts, so size covers just the bytes given: "@ab" becomes
    // three bytes, a NUL and "ab".
    socklen_t size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size());
    int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    ssize_t sent = ::sendto(fd, state.data(), state.size(), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&address),
                            size);
    ::close(fd);
    return sent == static_cast<ssize_t>(state.size());
}

int RunSystemctl(const std::vector<std::string>& args, bool userUnit, std::string* output) {
    std::string program = Env("QORVANE_SYSTEMCTL");
    std::vector<std::string> argv{program.empty() ? "systemctl" : program};
    if (userUnit) argv.push_back("--user");
    argv.insert(argv.end(), args.begin(), args.end());
    CommandResult result = RunCommand(argv, "", kSystemctlTimeoutMs);
    if (output != nullptr) *output = result.output;
    // -1 keeps a program that did not start apart from one that ran and failed.
    return result.started ? result.exitStatus : -1;
}

std::string UnitDirectory(bool userUnit) {
    if (std::string dir = Env("QORVANE_UNIT_DIR"); !dir.empty()) return dir;
    if (!userUnit) return "/etc/systemd/system";
    if (std::string config = Env("XDG_CONFIG_HOME"); !config.empty()) return config + "/systemd/user";
    return Env("HOME") + "/.config/systemd/user";
}
