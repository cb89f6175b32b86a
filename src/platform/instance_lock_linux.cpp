// flock(2)-based single-instance lock.
#include "platform/instance_lock.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

// The flock belongs to the open descriptor, so holding the lock means keeping fd_ open, and the
// kernel drops it if the process dies. The file itself stays in place after Release, which only
// empties it; its existence therefore says nothing, and HeldElsewhere has to probe with a lock of
// its own.
bool InstanceLock::Acquire() {
    if (fd_ >= 0) return false;
    int fd = ::open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return true;  // a lock file we cannot open counts as held: never run twice
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return true;
    }
    char text[32];
    int n = std::snprintf(text, sizeof text, "%ld\n", static_cast<long>(::getpid()));
    // Emptied only once the lock is won, so a losing instance cannot erase the holder's id.
    // Without truncation, writing "99\n" over "12345\n" would leave "99\n45\n".
    if (::ftruncate(fd, 0) == 0 && n > 0) (void)!::pwrite(fd, text, static_cast<std::size_t>(n), 0);
    fd_ = fd;
    return false;
}

void InstanceLock::Release() {
    if (fd_ < 0) return;
    (void)!::ftruncate(fd_, 0);
    ::flock(fd_, LOCK_UN);
    ::close(fd_);
    fd_ = -1;
}

bool InstanceLock::HeldElsewhere() const {
    if (fd_ >= 0) return false;
    int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return false;
    bool held = ::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    return held;
}

pid_t InstanceLock::HolderPid() const {
    int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return 0;
    char text[32] = {};
    ssize_t n = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    // An empty file, as Release leaves it, reads 0 bytes and gives 0.
    if (n <= 0) return 0;
    return static_cast<pid_t>(std::strtol(text, nullptr, 10));
}
