// Unix-domain sockets with SO_PEERCRED checks and bounded waits.
#include "platform/local_socket.h"

#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace {

// Carries the console channel's connections from socket file to bounded transfer. A server
// listens, accepts, reads the peer's credentials and passes them to PeerMayConnect; a client only
// connects. Reads and writes use MSG_DONTWAIT even on blocking descriptors and leave the waiting
// to WaitLocalSocket, which is what makes the time-outs hold. A wake event, once signalled, makes
// waits that include it return -1, because nothing here reads the event back to zero.
bool FillAddress(const std::string& path, sockaddr_un& address) {
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    // The path must leave room for the terminating null that the memset provides: with a 108-byte
    // sun_path, 107 characters fit and 108 are refused.
    if (path.size() >= sizeof address.sun_path) {
        errno = ENAMETOOLONG;
        return false;
    }
    std::memcpy(address.sun_path, path.data(), path.size());
    return true;
}

// True when something accepts on path right now.
bool SomeoneListens(const std::string& path) {
    int fd = ConnectLocalSocket(path);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

bool InGroup(uid_t uid, gid_t primary, gid_t group) {
    // The primary group is the one the peer's credentials carry; the supplementary groups come
    // from the user database, not from the running process.
    if (primary == group) return true;
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) return false;
    int count = 64;
    std::vector<gid_t> groups(static_cast<std::size_t>(count));
    // When the array is too small, getgrouplist returns -1 and puts the needed number in count.
    // For a user in 70 groups the first call fails with count 70, and the second fills the resized
    // array.
    if (getgrouplist(found->pw_name, found->pw_gid, groups.data(), &count) < 0) {
        groups.resize(static_cast<std::size_t>(count));
        if (getgrouplist(found->pw_name, found->pw_gid, groups.data(), &count) < 0) return false;
    }
    for (int i = 0; i < count; ++i)
        if (groups[static_cast<std::size_t>(i)] == group) return true;
    return false;
}

}  // namespace

int ListenLocalSocket(const std::string& path, mode_t mode, gid_t group) {
    sockaddr_un address;
    if (!FillAddress(path, address)) return -1;
    struct stat info{};
    // lstat does not follow a symbolic link, so a link at path is refused with EEXIST like any
    // other file that is not a socket.
    if (::lstat(path.c_str(), &info) == 0) {
        if (!S_ISSOCK(info.st_mode)) {
            errno = EEXIST;
            return -1;
        }
        if (SomeoneListens(path)) {
            errno = EADDRINUSE;
            return -1;
        }
        ::unlink(path.c_str());
    }
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return -1;
    // The mode is set before anyone can connect: bind under a restrictive umask.
    mode_t old = ::umask(0177);
    int bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::umask(old);
    // The order matters: connections are refused until listen, so mode and group are final before
    // the first client gets in. Passing -1 as the user leaves the owner unchanged.
    if (bound != 0 || ::chmod(path.c_str(), mode) != 0 ||
        (group != static_cast<gid_t>(-1) && ::chown(path.c_str(), static_cast<uid_t>(-1), group) != 0) ||
        ::listen(fd, 128) != 0) {
        // close may overwrite errno, and callers need the code of the step that failed.
        int saved = errno;
        ::close(fd);
        errno = saved;
        return -1;
    }
    return fd;
}

int ConnectLocalSocket(const std::string& path) {
    sockaddr_un address;
    if (!FillAddress(path, address)) return -1;
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        int saved = errno;
        ::close(fd);
        errno = saved;
        return -1;
    }
    return fd;
}

int AcceptLocalSocket(int listener) {
    int fd;
    do {
        // The accepted descriptor is blocking, as SOCK_NONBLOCK is not asked for and Linux does
        // not inherit it from the listener.
        fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

bool ReadPeerCredentials(int fd, PeerCredentials& out) {
    ucred cred{};
    socklen_t size = sizeof cred;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &size) != 0 || size != sizeof cred) return false;
    out.pid = cred.pid;
    out.uid = cred.uid;
    out.gid = cred.gid;
    return true;
}

bool PeerMayConnect(const PeerCredentials& peer, gid_t group) {
    if (peer.uid == 0 || peer.uid == ::geteuid()) return true;
    // Without a configured group, only root and this process's effective user pass.
    return group != static_cast<gid_t>(-1) && InGroup(peer.uid, peer.gid, group);
}

gid_t GroupByName(const std::string& name) {
    if (name.empty()) return static_cast<gid_t>(-1);
    std::vector<char> buffer(16384);
    group entry{};
    group* found = nullptr;
    if (getgrnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr)
        return static_cast<gid_t>(-1);
    return found->gr_gid;
}

int WaitLocalSocket(int fd, short events, int timeoutMs, int wakeFd) {
    pollfd fds[2] = {{fd, events, 0}, {wakeFd, POLLIN, 0}};
    int n;
    do {
        n = ::poll(fds, wakeFd >= 0 ? 2 : 1, timeoutMs);
    } while (n < 0 && errno == EINTR);
    if (n < 0) return -1;
    if (n == 0) return 0;
    // Tested before fd, so a stop request wins even when data is waiting too.
    if (wakeFd >= 0 && fds[1].revents != 0) return -1;
    // POLLIN together with POLLHUP still gives 1, so bytes sent before the hang-up can be read;
    // POLLHUP alone ends in -1.
    if (fds[0].revents & events) return 1;
    return -1;
}

bool ReadExact(int fd, char* buffer, std::size_t length, int timeoutMs, int wakeFd) {
    std::size_t have = 0;
    while (have < length) {
        if (WaitLocalSocket(fd, POLLIN, timeoutMs, wakeFd) != 1) return false;
        ssize_t n = ::recv(fd, buffer + have, length - have, MSG_DONTWAIT);
        // Readiness may turn out to be stale; the loop then waits again with a fresh timeoutMs.
        // The time-out therefore limits each wait, not the whole read.
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) return false;
        have += static_cast<std::size_t>(n);
    }
    return true;
}

bool WriteExact(int fd, const char* data, std::size_t length, int timeoutMs) {
    std::size_t done = 0;
    while (done < length) {
        // Sending is tried first and a wait follows only when the socket buffer is full.
        ssize_t n = ::send(fd, data + done, length - done, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) {
            if (WaitLocalSocket(fd, POLLOUT, timeoutMs) != 1) return false;
            continue;
        }
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

long ReceiveSome(int fd, char* buffer, std::size_t length) {
    ssize_t n;
    do {
        n = ::recv(fd, buffer, length, MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
    return static_cast<long>(n);
}

void ShutdownSocket(int fd) {
    // The number stays allocated, so it cannot be reused for another file while a thread still
    // waits on it.
    if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
}

int CreateWakeEvent() { return ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK); }

void SignalWakeEvent(int fd) {
    uint64_t one = 1;
    (void)!::write(fd, &one, sizeof one);
}
