// SOCKS5 connection cost: sequential connect-greeting-request-reply-close cycles through
// Qorvane's SOCKS service and through microsocks, 3proxy and dante when present, then the same
// with many clients in parallel. Rounds of the servers take turns, and each figure is the best
// of its rounds, so that a busy moment of the machine does not fall on one server only.
//
//   bench_conn [cycles, default 5000] [rounds, default 3] [parallel clients, default 64]
//
// Last lines: "conn/microsocks: R1" and "parallel conn/best peer: R2" (Qorvane's rate over
// the peer's; above 1 means Qorvane is faster).
#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <thread>
#include <vector>

#include "socks_peers.h"

namespace {

using namespace bench;

constexpr int kOriginThreads = 4;

// The far end of the cycles: accepts and closes at once.
void ClosingOrigin(int listener) {
    for (;;) {
        int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) return;
        ::close(fd);
    }
}

// Cycles per second of one client; negative when a cycle failed.
double SequentialRate(int proxy, int target, int cycles) {
    double start = Now();
    for (int i = 0; i < cycles; ++i) {
        int fd = Socks5Connect(proxy, target);
        if (fd < 0) return -1;
        ::close(fd);
    }
    return cycles / (Now() - start);
}

// Cycles per second of `clients` clients together, each doing `cycles` cycles.
double ParallelRate(const char* name, int proxy, int target, int clients, int cycles) {
    std::atomic<int> failed{0};
    std::vector<std::thread> threads;
    double start = Now();
    for (int c = 0; c < clients; ++c) {
        threads.emplace_back([&] {
            for (int i = 0; i < cycles; ++i) {
                int fd = Socks5Connect(proxy, target);
                if (fd < 0) {
                    ++failed;
                    continue;
                }
                ::close(fd);
            }
        });
    }
    for (auto& t : threads) t.join();
    double seconds = Now() - start;
    if (failed > 0) std::fprintf(stderr, "bench_conn: %s: %d of %d cycles failed\n", name, failed.load(), clients * cycles);
    return (static_cast<double>(clients) * cycles - failed) / seconds;
}

struct Figures {
    double sequential = 0;
    double parallel = 0;
};

}  // namespace

int main(int argc, char** argv) {
    int cycles = argc > 1 ? std::max(100, std::atoi(argv[1])) : 5000;
    int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    int clients = argc > 3 ? std::max(1, std::atoi(argv[3])) : 64;
    std::signal(SIGPIPE, SIG_IGN);
    if (::access(ProgramPath().c_str(), X_OK) != 0) {
        std::fprintf(stderr, "bench_conn: %s is not built\n", ProgramPath().c_str());
        return 1;
    }
    std::string work = MakeWorkDir("conn");

    int originPort = 0;
    int origin = ListenLoopback(originPort);
    for (int i = 0; i < kOriginThreads; ++i) std::thread(ClosingOrigin, origin).detach();

    std::vector<std::unique_ptr<Server>> servers;
    servers.push_back(std::make_unique<Server>());
    StartQorvane(*servers[0], work);
    StartPeers(servers, work);
    for (auto& s : servers) {
        if (!WaitForPort(s->port)) {
            std::fprintf(stderr, "bench_conn: %s does not listen on %d\n", s->name.c_str(), s->port);
            return 1;
        }
    }

    std::vector<Figures> figures(servers.size());
    bool keepWork = false;
    // Warm-up: every server has its threads or processes ready before the first round.
    for (auto& s : servers) ParallelRate(s->name.c_str(), s->port, originPort, clients, 10);
    for (int round = 0; round < rounds; ++round) {
        for (std::size_t i = 0; i < servers.size(); ++i) {
            figures[i].sequential =
                std::max(figures[i].sequential, SequentialRate(servers[i]->port, originPort, cycles));
        }
    }
    int perClient = std::max(10, cycles / 10);
    for (int round = 0; round < rounds; ++round) {
        for (std::size_t i = 0; i < servers.size(); ++i) {
            figures[i].parallel = std::max(figures[i].parallel,
                                           ParallelRate(servers[i]->name.c_str(), servers[i]->port, originPort, clients, perClient));
        }
    }

    for (std::size_t i = 0; i < servers.size(); ++i) {
        std::printf("%s conn: %.0f cycles/s (%d sequential cycles, best of %d)\n", servers[i]->name.c_str(),
                    figures[i].sequential, cycles, rounds);
    }
    for (std::size_t i = 0; i < servers.size(); ++i) {
        std::printf("%s parallel conn: %.0f cycles/s (%d clients x %d cycles, best of %d)\n",
                    servers[i]->name.c_str(), figures[i].parallel, clients, perClient, rounds);
    }
    double microsocks = 0, bestPeer = 0;
    for (std::size_t i = 1; i < servers.size(); ++i) {
        // A peer whose cycles failed is left out of the ratios, and said so.
        if (figures[i].sequential <= 0 || figures[i].parallel <= 0) {
            std::printf("%s: cycles failed, left out (its log: %s/%s.log)\n", servers[i]->name.c_str(),
                        work.c_str(), servers[i]->name.c_str());
            keepWork = true;
            continue;
        }
        std::printf("conn/%s: %.2f\nparallel conn/%s: %.2f\n", servers[i]->name.c_str(),
                    Ratio(figures[0].sequential, figures[i].sequential), servers[i]->name.c_str(),
                    Ratio(figures[0].parallel, figures[i].parallel));
        if (servers[i]->name == "microsocks") microsocks = figures[i].sequential;
        bestPeer = std::max(bestPeer, figures[i].parallel);
    }
    std::printf("conn/microsocks: %.2f\n", Ratio(figures[0].sequential, microsocks));
    std::printf("parallel conn/best peer: %.2f\n", Ratio(figures[0].parallel, bestPeer));
    std::fflush(stdout);
    servers.clear();
    if (!keepWork) std::filesystem::remove_all(work);
    return 0;
}
