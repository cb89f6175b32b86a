// Resident memory per idle relayed SOCKS connection: 1,000 SOCKS5 CONNECTs are opened through
// each server to a local echo origin, a few octets go each way on every one of them, and the
// growth of the server's resident set over its idle level is divided by the number of
// connections. Measured for Qorvane's SOCKS service, microsocks and 3proxy (when present).
//
//   bench_memory [connections, default 1000]
//
// Last line: "rss per connection KiB: X" (Qorvane's).

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <thread>
#include <vector>

#include "socks_peers.h"

namespace {

using namespace bench;

// Opens `count` relayed connections through proxy and checks one exchange on each; returns
// the sockets (fewer when some failed).
std::vector<int> OpenRelayed(int proxy, int origin, int count) {
    std::vector<int> fds;
    const char ping[] = "ping-0123456789";
    char answer[sizeof ping];
    for (int i = 0; i < count; ++i) {
        int fd = Socks5Connect(proxy, origin);
        if (fd < 0) continue;
        if (::send(fd, ping, sizeof ping, MSG_NOSIGNAL) != sizeof ping || !ReadExact(fd, answer, sizeof answer)) {
            ::close(fd);
            continue;
        }
        fds.push_back(fd);
    }
    return fds;
}

struct Result {
    long idleKiB = 0;
    long loadedKiB = 0;
    int open = 0;
    double perConnection = 0;
};

Result Measure(const Server& s, int origin, int count) {
    Result r;
    // Warm-up: whatever a server sets up on its first connections is part of its idle level.
    for (int fd : OpenRelayed(s.port, origin, 20)) ::close(fd);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    r.idleKiB = RssKiB(s.child.pid);
    std::vector<int> fds = OpenRelayed(s.port, origin, count);
    r.open = static_cast<int>(fds.size());
    std::this_thread::sleep_for(std::chrono::seconds(1));
    r.loadedKiB = RssKiB(s.child.pid);
    for (int fd : fds) ::close(fd);
    r.perConnection = r.open > 0 ? static_cast<double>(r.loadedKiB - r.idleKiB) / r.open : 0;
    return r;
}

}  // namespace

int main(int argc, char** argv) {
    int count = argc > 1 ? std::max(10, std::atoi(argv[1])) : 1000;
    std::signal(SIGPIPE, SIG_IGN);
    if (::access(ProgramPath().c_str(), X_OK) != 0) {
        std::fprintf(stderr, "bench_memory: %s is not built\n", ProgramPath().c_str());
        return 1;
    }
    std::string work = MakeWorkDir("memory");
    int originPort = 0;
    int origin = ListenLoopback(originPort);
    std::thread(EchoOrigin, origin).detach();

    std::vector<std::unique_ptr<Server>> servers;
    servers.push_back(std::make_unique<Server>());
    StartQorvane(*servers[0], work);
    StartPeers(servers, work, false);
    for (auto& s : servers) {
        if (!WaitForPort(s->port)) {
            std::fprintf(stderr, "bench_memory: %s does not listen on %d\n", s->name.c_str(), s->port);
            return 1;
        }
    }
    std::vector<Result> results;
    for (auto& s : servers) {
        results.push_back(Measure(*s, originPort, count));
        // The closed connections end before the next server is measured.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    for (std::size_t i = 0; i < servers.size(); ++i) {
        const Result& r = results[i];
        std::printf("%s: idle %ld KiB, with %d connections %ld KiB, %.1f KiB per connection\n",
                    servers[i]->name.c_str(), r.idleKiB, r.open, r.loadedKiB, r.perConnection);
    }
    for (std::size_t i = 1; i < servers.size(); ++i) {
        std::printf("rss/%s: %.2f\n", servers[i]->name.c_str(),
                    Ratio(results[0].perConnection, results[i].perConnection));
    }
    if (results[0].open < count) std::printf("failed connections: %d\n", count - results[0].open);
    std::printf("rss per connection KiB: %.1f\n", results[0].perConnection);
    std::fflush(stdout);
    servers.clear();
    std::filesystem::remove_all(work);
    return 0;
}
