// Helpers shared by the benchmark programs: loopback sockets, child processes that end with
// their owner, and the figures read from /proc.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace bench {

// Seconds on the steady clock; use it for differences only.
inline double Now() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// Opens a listening socket on a port chosen by the kernel and stores that port in port, whose
// value on entry is ignored. The caller owns the descriptor. Any failure ends the whole benchmark,
// so the result needs no check.
inline int ListenLoopback(int& port, int backlog = 4096) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    // The zeroed structure leaves sin_port at 0, which asks the kernel for a free port;
    // getsockname then reads back which one it was.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof a;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), size) != 0 || ::listen(fd, backlog) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &size) != 0) {
        std::perror("bench: listen");
        std::exit(1);
    }
    port = ntohs(a.sin_port);
    return fd;
}

// A port that was free a moment ago and that this process has not handed out before, so that
// two servers started in one run never get the same one.
inline int FreePort() {
    // Keeps its contents between calls, for the life of the process.
    static std::vector<int> given;
    for (;;) {
        int port = 0;
        ::close(ListenLoopback(port));
        // The listener is closed again at once, so the kernel may offer the same port a second
        // time; such a port is dropped and another one asked for.
        if (std::find(given.begin(), given.end(), port) != given.end()) continue;
        given.push_back(port);
        return port;
    }
}

// Returns a connected blocking socket that the caller must close, or -1 when nobody accepts on the
// port.
inline int Connect(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    // Without this, Nagle's algorithm could hold back small writes and the benchmarks would time
    // that wait instead of the server.
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

// Returns true once exactly size octets have arrived; recv may deliver them in pieces. On false,
// by close or error, the start of out may already be overwritten. A size of 0 succeeds without
// reading.
inline bool ReadExact(int fd, void* out, std::size_t size) {
    auto* at = static_cast<uint8_t*>(out);
    while (size > 0) {
        ssize_t n = ::recv(fd, at, size, 0);
        if (n <= 0) return false;
        at += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// Tries for about 5 seconds (200 times 25 ms). The successful probe is closed unused, so the
// server sees one connection without any data.
inline bool WaitForPort(int port) {
    for (int i = 0; i < 200; ++i) {
        int fd = Connect(port);
        if (fd >= 0) {
            ::close(fd);
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return false;
}

// A child process, ended with SIGTERM (then SIGKILL) when this object goes.
struct Child {
    // Stays -1 until the owner stores the result of a fork here. Copying is forbidden because two
    // objects would signal and reap the same process.
    pid_t pid = -1;
    Child() = default;
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child() {
        // This guard matters: kill with 0 would signal the caller's own process group, and with -1
        // every process it may signal.
        if (pid <= 0) return;
        ::kill(pid, SIGTERM);
        // Allows about 5 seconds (100 times 50 ms) for an orderly end. waitpid also reaps the
        // child, so its pid must not be signalled after it has returned that pid.
        for (int i = 0; i < 100; ++i) {
            if (::waitpid(pid, nullptr, WNOHANG) == pid) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
};

// Starts argv[0], searched for in PATH, with its output going to log. argv must not be empty. The
// caller has to end and reap the process, for instance by storing the pid in a Child; a failed
// fork returns -1, which Child ignores. A failed exec shows only as exit status 127.
inline pid_t Spawn(const std::vector<std::string>& argv, const std::string& home, const std::string& log) {
    pid_t pid = ::fork();
    if (pid == 0) {
        // An empty home leaves the inherited environment as it is, for programs that do not use
        // the variable.
        if (!home.empty()) ::setenv("QORVANE_HOME", home.c_str(), 1);
        FILE* out = std::fopen(log.c_str(), "w");
        if (out) {
            ::dup2(fileno(out), 1);
            ::dup2(fileno(out), 2);
        }
        // The pointers refer to the strings of argv, which stay alive until the exec replaces the
        // process. execvp needs the closing null pointer.
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        ::execvp(args[0], args.data());
        _exit(127);
    }
    return pid;
}

// Asks the shell through its exit status. The name becomes part of a command line, so it has to be
// a plain command name.
inline bool Installed(const char* name) {
    return std::system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0;
}

inline std::string ProgramPath() {
    if (const char* bin = std::getenv("QORVANE_BIN")) return bin;
    return (std::filesystem::canonical("/proc/self/exe").parent_path() / "qorvane").string();
}

// Resident set of a process and its children (dante runs as several processes), in KiB.
inline long RssKiB(pid_t pid) {
    // A process that has gone has no files to read and adds 0. Pages shared by parent and children
    // are counted once for each of them.
    long total = 0;
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        // A line such as "VmRSS:    5120 kB" gives 5120: atol skips the blanks after the
        // six-character label and stops before the unit.
        if (line.rfind("VmRSS:", 0) == 0) total += std::atol(line.c_str() + 6);
    }
    std::ifstream children("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
    pid_t child;
    while (children >> child) total += RssKiB(child);
    return total;
}

inline int OpenDescriptors(pid_t pid) {
    int count = 0;
    // The error_code overloads do not throw for a missing or unreadable directory; the iterator
    // then equals the end and the count is 0.
    std::error_code ignored;
    for (auto it = std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ignored);
         it != std::filesystem::directory_iterator(); it.increment(ignored)) {
        ++count;
    }
    return count;
}

inline std::string MakeWorkDir(const char* name) {
    std::string pattern = std::string("/tmp/qorvane-bench-") + name + "-XXXXXX";
    // mkdtemp writes the final name into its argument, hence a modifiable copy with its own
    // terminating zero. The caller removes the directory.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    return ::mkdtemp(buffer.data());
}

// Gives 0 when either side is not positive, so a failed measurement (0 or a negative rate)
// produces neither a division by zero nor a misleading ratio.
inline double Ratio(double a, double b) { return a > 0 && b > 0 ? a / b : 0.0; }

// Echoes every connection's octets back, all of them in this one thread; runs for ever.
inline void EchoOrigin(int listener) {
    // The poller is level-triggered: octets left over after one recv are reported again by the
    // next wait, so one read per event is enough.
    int poller = ::epoll_create1(EPOLL_CLOEXEC);
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.fd = listener;
    ::epoll_ctl(poller, EPOLL_CTL_ADD, listener, &event);
    epoll_event ready[128];
    char buffer[16384];
    for (;;) {
        // An interrupted wait returns -1; the inner loop then does nothing and the wait is
        // repeated.
        int n = ::epoll_wait(poller, ready, 128, -1);
        for (int i = 0; i < n; ++i) {
            int fd = ready[i].data.fd;
            if (fd == listener) {
                int client = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
                if (client < 0) continue;
                epoll_event e{};
                e.events = EPOLLIN;
                e.data.fd = client;
                ::epoll_ctl(poller, EPOLL_CTL_ADD, client, &e);
                continue;
            }
            ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
            // Closing the descriptor also takes it out of the poller, so no explicit removal is
            // needed.
            if (got <= 0) {
                ::close(fd);
                continue;
            }
            (void)::send(fd, buffer, static_cast<std::size_t>(got), MSG_NOSIGNAL);
        }
    }
}

}  // namespace bench
