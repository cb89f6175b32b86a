// xdg-open, started as a detached grandchild so that no zombie is left behind.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "platform/open_document.h"
#include "runtime/unique_fd.h"

bool OpenDocument(const std::string& path) {
    if (path.empty()) return false;
    int pipeFds[2];
    // The grandchild reports a failed exec through a close-on-exec pipe: EOF means it started.
    if (pipe2(pipeFds, O_CLOEXEC) != 0) return false;
    UniqueFd readEnd(pipeFds[0]);
    UniqueFd writeEnd(pipeFds[1]);
    const char* argv[] = {"xdg-open", path.c_str(), nullptr};

    pid_t child = fork();
    if (child < 0) return false;
    if (child == 0) {
        // Only async-signal-safe calls from here (the parent may have other threads); the
        // process leaves with _exit, so no destructor runs in it.
        pid_t grandchild = fork();
        if (grandchild == 0) {
            setsid();
            int devNull = open("/dev/null", O_RDWR);
            if (devNull >= 0) {
                dup2(devNull, 0);
                dup2(devNull, 1);
                dup2(devNull, 2);
            }
            execvp(argv[0], const_cast<char* const*>(argv));
            char failed = 1;
            ssize_t ignored = write(writeEnd.Get(), &failed, 1);
            (void)ignored;
            _exit(127);
        }
        _exit(grandchild < 0 ? 1 : 0);
    }
    writeEnd.Reset();
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    char failed = 0;
    ssize_t n;
    do {
        n = read(readEnd.Get(), &failed, 1);
    } while (n < 0 && errno == EINTR);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 && n == 0;
}
