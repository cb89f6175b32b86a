// Small fixtures shared by the unit tests: temporary directories, loopback sockets, child
// processes (real servers such as tinyproxy) that are stopped when the fixture ends.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace testing_support {

// A fresh directory under the system's temporary folder, removed with its content.
class TempDir {
public:
    TempDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "qorvane-test-XXXXXX").string();
        std::vector<char> buffer(pattern.begin(), pattern.end());
        buffer.push_back('\0');
        if (mkdtemp(buffer.data())) path_ = buffer.data();
    }
    ~TempDir() {
        std::error_code ignored;
        if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& Path() const { return path_; }
    std::string File(const std::string& name) const { return path_ + "/" + name; }
    void Write(const std::string& name, const std::string& content) const {
        std::filesystem::create_directories(std::filesystem::path(File(name)).parent_path());
        std::ofstream(File(name), std::ios::binary) << content;
    }
    std::string Read(const std::string& name) const { return ReadFile(File(name)); }
    static std::string ReadFile(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

private:
    std::string path_;
};

inline sockaddr_in Loopback(int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

// A listening socket on 127.0.0.1 with a port the system chose; returns the fd and sets port.
inline int ListenLoopback(int& port, int backlog = 64) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a = Loopback(0);
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, backlog) != 0) {
        close(fd);
        return -1;
    }
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
    return fd;
}

inline int ConnectLoopback(int port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = Loopback(port);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// A port that was free a moment ago (for servers that must be told their port).
inline int FreePort() {
    int port = 0;
    int fd = ListenLoopback(port);
    close(fd);
    return port;
}

// Identifies a socket itself; a descriptor number may be reused by a new one.
inline ino_t SocketInode(int fd) {
    struct stat status {};
    return fd >= 0 && fstat(fd, &status) == 0 ? status.st_ino : 0;
}

// Whether the peer of fd (an echo service) sends back one byte within 3 seconds.
inline bool Echoes(int fd) {
    if (fd < 0 || send(fd, "q", 1, MSG_NOSIGNAL) != 1) return false;
    pollfd entry{fd, POLLIN, 0};
    char byte = 0;
    return poll(&entry, 1, 3000) == 1 && recv(fd, &byte, 1, 0) == 1 && byte == 'q';
}

// A connected pair of TCP sockets over loopback: first is the accepted end.
struct SocketPair {
    int accepted = -1;
    int connected = -1;
    SocketPair() {
        int port = 0;
        int listener = ListenLoopback(port, 1);
        connected = ConnectLoopback(port);
        accepted = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        close(listener);
    }
    ~SocketPair() {
        if (accepted >= 0) close(accepted);
        if (connected >= 0) close(connected);
    }
    SocketPair(const SocketPair&) = delete;
    SocketPair& operator=(const SocketPair&) = delete;
};

// Waits up to timeout for a TCP port on 127.0.0.1 to accept connections.
inline bool WaitForPort(int port, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
        int fd = ConnectLoopback(port);
        if (fd >= 0) {
            close(fd);
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

inline bool CommandExists(const std::string& name) {
    return std::system(("command -v " + name + " >/dev/null 2>&1").c_str()) == 0;
}

// A child process started with execvp, ended with SIGTERM (then SIGKILL) when destroyed.
class ChildProcess {
public:
    explicit ChildProcess(const std::vector<std::string>& argv, const std::string& logFile = "/dev/null") {
        pid_ = fork();
        if (pid_ == 0) {
            setpgid(0, 0);
            int log = open(logFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
            if (log >= 0) {
                dup2(log, 1);
                dup2(log, 2);
            }
            std::vector<char*> args;
            for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
            args.push_back(nullptr);
            execvp(args[0], args.data());
            _exit(127);
        }
    }
    ~ChildProcess() { Stop(); }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    pid_t Pid() const { return pid_; }
    void Stop() {
        if (pid_ <= 0) return;
        kill(-pid_, SIGTERM);
        kill(pid_, SIGTERM);
        for (int i = 0; i < 100; ++i) {
            if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
                pid_ = -1;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        kill(-pid_, SIGKILL);
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
};

// Runs call on its own thread and waits up to limit for it to return. A call still running
// then is reported as hung (false) and unblocked with unstick (which must make it return,
// e.g. by sending it data and closing its peer), so that a hang fails the test instead of
// hanging it. The limit is generous: it tells a bounded call from an unbounded one, not a
// fast one from a slow one.
template <typename Call, typename Unstick>
bool ReturnsWithin(std::chrono::milliseconds limit, Call call, Unstick unstick) {
    std::atomic<bool> done{false};
    std::thread runner([&] {
        call();
        done = true;
    });
    auto end = std::chrono::steady_clock::now() + limit;
    while (!done && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    bool returned = done.load();
    if (!returned) unstick();
    runner.join();
    return returned;
}

}  // namespace testing_support
