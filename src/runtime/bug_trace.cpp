// The debug capture file and its lock.
#include "runtime/bug_trace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <string>

#include "config/runtime_mirrors.h"
#include "runtime/unique_fd.h"

namespace {

// A function-local static is constructed on first use, so the lock is ready even for a caller that
// runs during static initialisation.
std::mutex& CaptureLock() {
    static std::mutex lock;
    return lock;
}

// write may accept only part of the data, so the loop advances by what was taken and retries after
// a signal.
bool WriteFully(int fd, const char* data, std::size_t length) {
    while (length > 0) {
        ssize_t n = ::write(fd, data, length);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        length -= static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

void WriteCapture(const char* data, int length) {
    if (data == nullptr || length <= 0) return;
    std::string folder = LogFolder();
    if (folder.empty()) return;
    std::string path = folder + "/log.dat";

    // Held from the open to the last piece, so blocks from different threads do not mix and no
    // other thread writes between size check and truncation.
    std::lock_guard<std::mutex> guard(CaptureLock());
    UniqueFd file(::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600));
    if (!file.Valid()) return;
    std::size_t left = static_cast<std::size_t>(length);
    while (left > 0) {
        struct stat info {};
        // Read again for every piece: at exactly 262144 bytes a piece is still appended, giving at
        // most 266240, and the next one truncates.
        if (::fstat(file.Get(), &info) != 0) return;
        // O_APPEND keeps writing at the end after the truncation, as a fresh "wb" open would.
        if (info.st_size > kCaptureLimit && ::ftruncate(file.Get(), 0) != 0) return;
        std::size_t piece = std::min(left, kCapturePiece);
        if (!WriteFully(file.Get(), data, piece)) return;
        data += piece;
        left -= piece;
    }
}
