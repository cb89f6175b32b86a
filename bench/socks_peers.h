// Shared by the SOCKS benchmarks: loopback helpers, a SOCKS5 client, and the servers measured
// side by side in one run (Qorvane's SOCKS service, microsocks, 3proxy and dante when present).
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace bench {

inline double Now() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

inline int ListenLoopback(int& port, int backlog = 4096) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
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
    static std::vector<int> given;
    for (;;) {
        int port = 0;
        ::close(ListenLoopback(port));
        if (std::find(given.begin(), given.end(), port) != given.end()) continue;
        given.push_back(port);
        return port;
    }
}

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
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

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

// A SOCKS5 CONNECT to 127.0.0.1:target without authentication; the connected socket or -1.
inline int Socks5Connect(int proxy, int target) {
    int fd = Connect(proxy);
    if (fd < 0) return -1;
    const uint8_t greeting[] = {5, 1, 0};
    uint8_t reply[10];
    const uint8_t request[] = {
        5, 1, 0, 1, 127, 0, 0, 1, static_cast<uint8_t>(target >> 8), static_cast<uint8_t>(target & 0xFF)};
    if (::send(fd, greeting, sizeof greeting, MSG_NOSIGNAL) != sizeof greeting || !ReadExact(fd, reply, 2) ||
        reply[1] != 0 || ::send(fd, request, sizeof request, MSG_NOSIGNAL) != sizeof request ||
        !ReadExact(fd, reply, 10) || reply[1] != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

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
    pid_t pid = -1;
    Child() = default;
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child() {
        if (pid <= 0) return;
        ::kill(pid, SIGTERM);
        for (int i = 0; i < 100; ++i) {
            if (::waitpid(pid, nullptr, WNOHANG) == pid) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
};

inline pid_t Spawn(const std::vector<std::string>& argv, const std::string& home, const std::string& log) {
    pid_t pid = ::fork();
    if (pid == 0) {
        if (!home.empty()) ::setenv("QORVANE_HOME", home.c_str(), 1);
        FILE* out = std::fopen(log.c_str(), "w");
        if (out) {
            ::dup2(fileno(out), 1);
            ::dup2(fileno(out), 2);
        }
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        ::execvp(args[0], args.data());
        _exit(127);
    }
    return pid;
}

inline bool Installed(const char* name) {
    return std::system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0;
}

inline std::string ProgramPath() {
    if (const char* bin = std::getenv("QORVANE_BIN")) return bin;
    return (std::filesystem::canonical("/proc/self/exe").parent_path() / "qorvane").string();
}

// 3proxy is not a Debian package: built from source outside the repository, found through
// $QORVANE_3PROXY or at /work/peers/3proxy-src/bin/3proxy.
inline std::string ThreeProxyPath() {
    if (const char* path = std::getenv("QORVANE_3PROXY")) return path;
    return "/work/peers/3proxy-src/bin/3proxy";
}

// Resident set of a process and its children (dante runs as several processes), in KiB.
inline long RssKiB(pid_t pid) {
    long total = 0;
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) total += std::atol(line.c_str() + 6);
    }
    std::ifstream children("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
    pid_t child;
    while (children >> child) total += RssKiB(child);
    return total;
}

inline int OpenDescriptors(pid_t pid) {
    int count = 0;
    std::error_code ignored;
    for (auto it = std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ignored);
         it != std::filesystem::directory_iterator(); it.increment(ignored)) {
        ++count;
    }
    return count;
}

struct Server {
    std::string name;
    int port = 0;
    Child child;
};

// Qorvane with the given services (SOCKS always), every client admitted, request log off.
inline void StartQorvane(Server& s, const std::string& work, int httpPort = 0) {
    s.name = "qorvane";
    s.port = FreePort();
    std::ofstream(work + "/Qorvane.ini")
        << "[System]\nStartHttp=" << (httpPort ? 1 : 0)
        << "\nStartSecure=" << (httpPort ? 1 : 0) << "\nStartSocks=1\nStartFTP=0\nStartTelnet=0\n"
           "StartNews=0\nStartMail=0\nStartDNS=-1\nStartMap=0\nStartAdmin=0\n"
           "AutoDetect=0\nLocalIP=127.0.0.1\nDisableExternalUser=0\n"
           "[Port]\nSOCKS="
        << s.port << "\nHTTP=" << (httpPort ? httpPort : FreePort()) << "\n[Log]\nSaveLogs=0\nLogPath=" << work
        << "/Log\n";
    std::ofstream(work + "/AccInfo.ini") << "[System]\nUserCount=0\nAuthModel=0\nAuthType=0\n";
    s.child.pid = Spawn({ProgramPath(), "-service"}, work, work + "/qorvane.log");
}

// The peers that are installed, started on free ports. Reserved storage: a Server owns its
// child process and must not move.
inline void StartPeers(std::vector<std::unique_ptr<Server>>& servers, const std::string& work,
                       bool withDante = true) {
    if (Installed("microsocks")) {
        auto s = std::make_unique<Server>();
        s->name = "microsocks";
        s->port = FreePort();
        s->child.pid = Spawn({"microsocks", "-i", "127.0.0.1", "-p", std::to_string(s->port)}, "",
                             work + "/microsocks.log");
        servers.push_back(std::move(s));
    }
    std::string threeProxy = ThreeProxyPath();
    if (::access(threeProxy.c_str(), X_OK) == 0) {
        auto s = std::make_unique<Server>();
        s->name = "3proxy";
        s->port = FreePort();
        std::ofstream(work + "/3proxy.cfg") << "maxconn 4000\nauth none\nsocks -p" << s->port
                                            << " -i127.0.0.1 -e127.0.0.1\n";
        s->child.pid = Spawn({threeProxy, work + "/3proxy.cfg"}, "", work + "/3proxy.log");
        servers.push_back(std::move(s));
    }
    if (withDante && Installed("danted")) {
        auto s = std::make_unique<Server>();
        s->name = "dante";
        s->port = FreePort();
        std::ofstream(work + "/danted.conf")
            << "logoutput: " << work << "/danted.log\n"
            << "internal: 127.0.0.1 port = " << s->port << "\nexternal: 127.0.0.1\n"
            << "clientmethod: none\nsocksmethod: none\nuser.privileged: root\nuser.unprivileged: nobody\n"
            << "client pass {\n  from: 127.0.0.0/8 to: 0.0.0.0/0\n}\n"
            << "socks pass {\n  from: 127.0.0.0/8 to: 0.0.0.0/0\n  command: connect\n}\n";
        s->child.pid = Spawn({"danted", "-f", work + "/danted.conf", "-p", work + "/danted.pid"}, "",
                             work + "/danted.stderr");
        servers.push_back(std::move(s));
    }
}

inline std::string MakeWorkDir(const char* name) {
    std::string pattern = std::string("/tmp/qorvane-bench-") + name + "-XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    return ::mkdtemp(buffer.data());
}

inline double Ratio(double a, double b) { return a > 0 && b > 0 ? a / b : 0.0; }

}  // namespace bench
