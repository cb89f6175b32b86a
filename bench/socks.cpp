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
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "socks_peers.h"

using namespace bench;

namespace {

constexpr std::size_t kIoBlock = 256 * 1024;

// The best figures of one server over the rounds.
struct Figures {
    double stream = 0;  // MiB/s
    double rate = 0;    // cycles/s
};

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
    std::string work = MakeWorkDir("socks");

    int streamPort = 0, closingPort = 0;
    int streamListener = ListenLoopback(streamPort, 512);
    int closingListener = ListenLoopback(closingPort, 512);
    std::thread(StreamOrigin, streamListener, bytes).detach();
    std::thread(ClosingOrigin, closingListener).detach();

    // A Server owns its child process and must not move.
    std::vector<std::unique_ptr<Server>> servers;
    servers.push_back(std::make_unique<Server>());
    Server& qorvane = *servers[0];
    StartQorvane(qorvane, work);
    StartPeers(servers, work);
    for (const auto& s : servers) {
        if (!WaitForPort(s->port)) {
            std::fprintf(stderr, "bench_socks: %s does not listen on %d\n", s->name.c_str(), s->port);
            return 1;
        }
    }

    std::vector<Figures> figures(servers.size());
    double direct = 0;
    for (int round = 0; round < rounds; ++round) {
        direct = std::max(direct, ReadStream(Connect(streamPort), bytes));
        for (std::size_t i = 0; i < servers.size(); ++i)
            figures[i].stream = std::max(figures[i].stream, ReadStream(Socks5Connect(servers[i]->port, streamPort), bytes));
    }
    for (int round = 0; round < rounds; ++round) {
        for (std::size_t i = 0; i < servers.size(); ++i)
            figures[i].rate = std::max(figures[i].rate, CycleRate(servers[i]->port, closingPort, cycles));
    }
    std::printf("direct stream: %.0f MiB/s (%lld MiB, best of %d)\n", direct, mib, rounds);
    for (std::size_t i = 0; i < servers.size(); ++i)
        std::printf("%s stream: %.0f MiB/s\n", servers[i]->name.c_str(), figures[i].stream);
    for (std::size_t i = 0; i < servers.size(); ++i) {
        std::printf("%s conn: %.0f cycles/s (%d cycles, best of %d)\n", servers[i]->name.c_str(),
                    figures[i].rate, cycles, rounds);
    }
    std::fflush(stdout);

    const Figures& ours = figures[0];
    Figures micro;
    for (std::size_t i = 1; i < servers.size(); ++i) {
        const std::string& name = servers[i]->name;
        if (name == "microsocks") {
            micro = figures[i];
        } else {
            std::printf("socks/%s stream: %.2f\nsocks/%s conn: %.2f\n", name.c_str(),
                        Ratio(ours.stream, figures[i].stream), name.c_str(), Ratio(ours.rate, figures[i].rate));
        }
    }
    std::printf("socks/direct: %.2f\n", Ratio(ours.stream, direct));
    std::printf("socks/microsocks stream: %.2f\n", Ratio(ours.stream, micro.stream));
    std::printf("socks/microsocks conn: %.2f\n", Ratio(ours.rate, micro.rate));
    std::filesystem::remove_all(work);
    return 0;
}
