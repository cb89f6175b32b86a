// Whole-file reads and atomic replacement with POSIX calls.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "platform/file_io.h"
#include "runtime/unique_fd.h"

namespace {

// Reading and replacing go through whole files. Reading checks the type of the descriptor it
// already holds, so the file checked is the file read. Replacing fills a temporary sibling in full
// before one rename makes it visible; the sibling lies in the same directory because rename cannot
// cross file systems. Both transfer loops retry after EINTR and carry on after short counts.
bool WriteAll(int fd, std::string_view data) {
    while (!data.empty()) {
        ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

}  // namespace

bool ReadRegularFile(const std::string& path, std::size_t limit, std::string& content) {
    content.clear();
    // O_NONBLOCK so that opening a FIFO named by a setting cannot hang the caller.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd.Valid()) return false;
    struct stat st {};
    if (::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    // The smaller of size and limit: a 10-byte file with limit 4 yields its first 4 bytes and
    // still returns true. Bytes appended after the fstat are not read.
    std::size_t want =
        static_cast<std::size_t>(st.st_size) < limit ? static_cast<std::size_t>(st.st_size) : limit;
    content.resize(want);
    std::size_t have = 0;
    while (have < want) {
        ssize_t n = ::read(fd.Get(), content.data() + have, want - have);
        if (n < 0) {
            if (errno == EINTR) continue;
            content.clear();
            return false;
        }
        if (n == 0) break;  // the file shrank meanwhile
        have += static_cast<std::size_t>(n);
    }
    content.resize(have);
    return true;
}

bool IsRegularFile(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool ReplaceFileAtomically(const std::string& path, std::string_view content, mode_t newMode) {
    if (path.empty()) return false;
    mode_t mode = newMode;
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) mode = st.st_mode & 07777;

    std::string pattern = path + ".tmpXXXXXX";
    // mkostemp overwrites the X characters with the name it chose, so it needs a writable,
    // null-terminated array, which rename and unlink then reuse.
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    UniqueFd fd(::mkostemp(name.data(), O_CLOEXEC));  // created with mode 0600
    if (!fd.Valid()) return false;
    bool ok = ::fchmod(fd.Get(), mode) == 0 && WriteAll(fd.Get(), content) && ::fsync(fd.Get()) == 0;
    // The close stands left of && so that it runs even after a failed step, and its own failure
    // also prevents the rename.
    ok = (::close(fd.Release()) == 0) && ok;
    if (ok) ok = ::rename(name.data(), path.c_str()) == 0;
    if (!ok) ::unlink(name.data());
    return ok;
}
