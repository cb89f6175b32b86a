// SOCKS5 throughput and connection rate over loopback, in one run: one stream through Qorvane's
// SOCKS service (a CONNECT), the same stream sent directly, and the same through microsocks
// and Debian's dante-server when they are installed; then sequential connect-request-close
// cycles through each server.
//
//   bench_socks [MiB per stream, default 1024] [cycles, default 10000] [rounds, default 3]
//
// Each figure is the best of its rounds; the rounds of the different paths take turns, so that
// a busy moment of the machine does not fall on one path only.
// The program is found beside this benchmark (or in $QORVANE_BIN). Its last lines are
// "socks/direct: R1", "socks/microsocks stream: R2" and "socks/microsocks conn: R3".
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr std::size_t kIoBlock = 256 * 1024;

double Now() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

int ListenLoopback(int& port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof a;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), size) != 0 || ::listen(fd, 512) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &size) != 0) {
        std::perror("bench_socks: listen");
        std::exit(1);
    }
    port = ntohs(a.sin_port);
    return fd;
}

int FreePort() {
    int port = 0;
    ::close(ListenLoopback(port));
    return port;
}

int Connect(int port) {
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

bool ReadExact(int fd, uint8_t* out, std::size_t size) {
    while (size > 0) {
        ssize_t n = ::recv(fd, out, size, 0);
        if (n <= 0) return false;
        out += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// A SOCKS5 CONNECT to 127.0.0.1:target without authentication; the connected socket or -1.
int Socks5Connect(int proxy, int target) {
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

// Accepts connections for ever: a stream origin sends `bytes` octets to each and closes.
void StreamOrigin(int listener, long long bytes) {
    std::vector<char> block(kIoBlock, 'x');
    for (;;) {
        int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) return;
        std::thread([fd, bytes, &block] {
            long long left = bytes;
            while (left > 0) {
                ssize_t n =
                    ::send(fd, block.data(), static_cast<std::size_t>(std::min<long long>(left, kIoBlock)),
                           MSG_NOSIGNAL);
                if (n <= 0) break;
                left -= n;
            }
            ::close(fd);
        }).detach();
    }
}

// Accepts and closes at once: the far end of the connect-request-close cycles.
void ClosingOrigin(int listener) {
    for (;;) {
        int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) return;
        ::close(fd);
    }
}

// MiB/s of one stream read from fd to its end; negative when fewer octets arrived.
double ReadStream(int fd, long long bytes) {
    if (fd < 0) return -1;
    std::vector<char> buffer(kIoBlock);
    long long got = 0;
    double start = Now();
    for (;;) {
        ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
        if (n <= 0) break;
        got += n;
    }
    double seconds = Now() - start;
    ::close(fd);
    if (got != bytes) return -1;
    return static_cast<double>(bytes) / (1024.0 * 1024.0) / seconds;
}

// Cycles per second of connect, greeting, request, reply, close through a SOCKS5 server.
double CycleRate(int proxy, int target, int cycles) {
    double start = Now();
    for (int i = 0; i < cycles; ++i) {
        int fd = Socks5Connect(proxy, target);
        if (fd < 0) return -1;
        ::close(fd);
    }
    return cycles / (Now() - start);
}

bool WaitForPort(int port) {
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

struct Child {
    pid_t pid = -1;
    ~Child() {
        if (pid <= 0) return;
        ::kill(pid, SIGTERM);
        ::waitpid(pid, nullptr, 0);
    }
};

pid_t Spawn(const std::vector<std::string>& argv, const std::string& home, const std::string& log) {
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

bool Installed(const char* name) {
    return std::system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0;
}

std::string ProgramPath() {
    if (const char* bin = std::getenv("QORVANE_BIN")) return bin;
    return (std::filesystem::canonical("/proc/self/exe").parent_path() / "qorvane").string();
}

struct Server {
    std::string name;
    int port = 0;
    Child child;
    double stream = 0;
    double rate = 0;
};

}  // namespace

int main(int argc, char** argv) {
    long long mib = argc > 1 ? std::atoll(argv[1]) : 1024;
    int cycles = argc > 2 ? std::atoi(argv[2]) : 10000;
    int rounds = argc > 3 ? std::max(1, std::atoi(argv[3])) : 3;
    long long bytes = mib * 1024 * 1024;
    std::signal(SIGPIPE, SIG_IGN);

    std::string program = ProgramPath();
    if (::access(program.c_str(), X_OK) != 0) {
        std::fprintf(stderr, "bench_socks: %s is not built\n", program.c_str());
        return 1;
    }
    char pattern[] = "/tmp/qorvane-bench-socks-XXXXXX";
    std::string work = ::mkdtemp(pattern);

    int streamPort = 0, closingPort = 0;
    int streamListener = ListenLoopback(streamPort);
    int closingListener = ListenLoopback(closingPort);
    std::thread(StreamOrigin, streamListener, bytes).detach();
    std::thread(ClosingOrigin, closingListener).detach();

    // Reserved: a Server owns its child process and must not move.
    std::vector<Server> servers;
    servers.reserve(3);
    servers.emplace_back();
    Server& qorvane = servers[0];
    qorvane.name = "qorvane";
    qorvane.port = FreePort();
    // Only the SOCKS service, every client admitted, request log off (as the HTTP bench).
    std::ofstream(work + "/Qorvane.ini")
        << "[System]\nStartHttp=0\nStartSocks=1\nStartFTP=0\nStartTelnet=0\n"
           "StartNews=0\nStartMail=0\nStartDNS=-1\nStartMap=0\nStartAdmin=0\n"
           "AutoDetect=0\nLocalIP=127.0.0.1\nDisableExternalUser=0\n"
           "[Port]\nSOCKS="
        << qorvane.port << "\n[Log]\nSaveLogs=0\nLogPath=" << work << "/Log\n";
    std::ofstream(work + "/AccInfo.ini") << "[System]\nUserCount=0\nAuthModel=0\nAuthType=0\n";
    qorvane.child.pid = Spawn({program, "-service"}, work, work + "/qorvane.log");

    if (Installed("microsocks")) {
        servers.emplace_back();
        servers.back().name = "microsocks";
        servers.back().port = FreePort();
        servers.back().child.pid =
            Spawn({"microsocks", "-i", "127.0.0.1", "-p", std::to_string(servers.back().port)}, "",
                  work + "/microsocks.log");
    }
    if (Installed("danted")) {
        servers.emplace_back();
        Server& dante = servers.back();
        dante.name = "dante";
        dante.port = FreePort();
        std::ofstream(work + "/danted.conf")
            << "logoutput: " << work << "/danted.log\n"
            << "internal: 127.0.0.1 port = " << dante.port << "\nexternal: 127.0.0.1\n"
            << "clientmethod: none\nsocksmethod: none\nuser.privileged: root\nuser.unprivileged: nobody\n"
            << "client pass {\n  from: 127.0.0.0/8 to: 0.0.0.0/0\n}\n"
            << "socks pass {\n  from: 127.0.0.0/8 to: 0.0.0.0/0\n  command: connect\n}\n";
        dante.child.pid = Spawn({"danted", "-f", work + "/danted.conf", "-p", work + "/danted.pid"}, "",
                                work + "/danted.stderr");
    }
    for (Server& s : servers) {
        if (!WaitForPort(s.port)) {
            std::fprintf(stderr, "bench_socks: %s does not listen on %d\n", s.name.c_str(), s.port);
            return 1;
        }
    }

    double direct = 0;
    for (int round = 0; round < rounds; ++round) {
        direct = std::max(direct, ReadStream(Connect(streamPort), bytes));
        for (Server& s : servers)
            s.stream = std::max(s.stream, ReadStream(Socks5Connect(s.port, streamPort), bytes));
    }
    for (int round = 0; round < rounds; ++round) {
        for (Server& s : servers) s.rate = std::max(s.rate, CycleRate(s.port, closingPort, cycles));
    }
    std::printf("direct stream: %.0f MiB/s (%lld MiB, best of %d)\n", direct, mib, rounds);
    for (const Server& s : servers) std::printf("%s stream: %.0f MiB/s\n", s.name.c_str(), s.stream);
    for (const Server& s : servers) {
        std::printf("%s conn: %.0f cycles/s (%d cycles, best of %d)\n", s.name.c_str(), s.rate, cycles,
                    rounds);
    }
    std::fflush(stdout);

    auto ratio = [](double a, double b) { return a > 0 && b > 0 ? a / b : 0.0; };
    double microStream = 0, microRate = 0;
    for (const Server& s : servers) {
        if (s.name == "microsocks") {
            microStream = s.stream;
            microRate = s.rate;
        } else if (s.name != "qorvane") {
            std::printf("socks/%s stream: %.2f\nsocks/%s conn: %.2f\n", s.name.c_str(),
                        ratio(qorvane.stream, s.stream), s.name.c_str(), ratio(qorvane.rate, s.rate));
        }
    }
    std::printf("socks/direct: %.2f\n", ratio(qorvane.stream, direct));
    std::printf("socks/microsocks stream: %.2f\n", ratio(qorvane.stream, microStream));
    std::printf("socks/microsocks conn: %.2f\n", ratio(qorvane.rate, microRate));
    std::filesystem::remove_all(work);
    return 0;
}
