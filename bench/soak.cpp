// Soak: 1,500 concurrent connections, half SOCKS5 CONNECTs and half HTTP CONNECT tunnels, to a
// local echo origin, with traffic on every connection about once a second and a few of them
// closed and opened again on each pass, for MINUTES minutes (default 10); then all are closed.
// Not part of CI.
//
//   bench_soak [MINUTES, default 10] [connections, default 1500]
//
// Passes when no connection failed, the proxy's descriptors are back at their level before the
// run, and its resident memory at the end is within 10 % of the level after the first minute.
// Prints the figures and, last, "soak: PASS" or "soak: FAIL".
#include <poll.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "socks_peers.h"

namespace {

using namespace bench;

constexpr int kClientThreads = 6;
constexpr int kMessageSize = 256;
constexpr int kReplyWaitMs = 10000;
// On each pass, every this many connections of a thread one is closed and opened again.
constexpr int kChurnEvery = 50;

// An HTTP CONNECT tunnel through the proxy to 127.0.0.1:target; the socket or -1.
int HttpConnect(int proxy, int target) {
    int fd = Connect(proxy);
    if (fd < 0) return -1;
    std::string request = "CONNECT 127.0.0.1:" + std::to_string(target) + " HTTP/1.1\r\nHost: 127.0.0.1:" +
                          std::to_string(target) + "\r\n\r\n";
    if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) {
        ::close(fd);
        return -1;
    }
    std::string head;
    char c;
    while (head.size() < 4096 && head.find("\r\n\r\n") == std::string::npos) {
        pollfd entry{fd, POLLIN, 0};
        if (::poll(&entry, 1, kReplyWaitMs) != 1 || ::recv(fd, &c, 1, 0) != 1) break;
        head += c;
    }
    if (head.compare(0, 12, "HTTP/1.0 200") != 0 && head.compare(0, 12, "HTTP/1.1 200") != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// One message there and back; false when it did not come back whole in time.
bool Exchange(int fd, int tag) {
    char message[kMessageSize];
    std::memset(message, 'a' + tag % 26, sizeof message);
    if (::send(fd, message, sizeof message, MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof message)) return false;
    char answer[kMessageSize];
    std::size_t got = 0;
    while (got < sizeof answer) {
        pollfd entry{fd, POLLIN, 0};
        if (::poll(&entry, 1, kReplyWaitMs) != 1) return false;
        ssize_t n = ::recv(fd, answer + got, sizeof answer - got, 0);
        if (n <= 0) return false;
        got += static_cast<std::size_t>(n);
    }
    return std::memcmp(message, answer, sizeof message) == 0;
}

// Resident KiB of the worker stacks (256 KiB mappings without a file) and of everything else,
// and the number of threads: tells stack high-water marks from heap growth.
struct MemorySplit {
    long stacks = 0;
    long other = 0;
    int threads = 0;
};

MemorySplit SplitMemory(pid_t pid) {
    MemorySplit split;
    std::ifstream maps("/proc/" + std::to_string(pid) + "/smaps");
    std::string line;
    bool stack = false;
    while (std::getline(maps, line)) {
        unsigned long from = 0, to = 0;
        char name[256] = {};
        if (std::sscanf(line.c_str(), "%lx-%lx %*s %*s %*s %*s %255s", &from, &to, name) >= 2 &&
            line.find(':') > line.find(' ')) {
            stack = to - from == 256 * 1024 && name[0] == '\0';
            continue;
        }
        if (line.rfind("Rss:", 0) == 0) (stack ? split.stacks : split.other) += std::atol(line.c_str() + 4);
    }
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    while (std::getline(status, line)) {
        if (line.rfind("Threads:", 0) == 0) split.threads = std::atoi(line.c_str() + 8);
    }
    return split;
}

void PrintSplit(const char* when, const MemorySplit& m) {
    std::printf("%s: %d threads, worker stacks %ld KiB, the rest %ld KiB\n", when, m.threads, m.stacks, m.other);
}

struct Totals {
    std::atomic<long> exchanges{0};
    std::atomic<long> reopened{0};
    std::atomic<long> failed{0};
};

// One client thread's share of the connections: opened, then exercised until `until`.
void Client(int socksPort, int httpPort, int origin, int count, int first, double until, Totals& totals) {
    auto open = [&](int index) { return index % 2 ? HttpConnect(httpPort, origin) : Socks5Connect(socksPort, origin); };
    std::vector<int> fds;
    for (int i = 0; i < count; ++i) {
        int fd = open(first + i);
        if (fd < 0) ++totals.failed;
        fds.push_back(fd);
    }
    int pass = 0;
    while (Now() < until) {
        double passStart = Now();
        for (int i = 0; i < count && Now() < until; ++i) {
            if (fds[i] < 0) continue;
            if (!Exchange(fds[i], pass + i)) {
                ++totals.failed;
                ::close(fds[i]);
                fds[i] = open(first + i);
                continue;
            }
            ++totals.exchanges;
            if ((i + pass) % kChurnEvery == 0) {
                ::close(fds[i]);
                fds[i] = open(first + i);
                if (fds[i] < 0) ++totals.failed;
                ++totals.reopened;
            }
        }
        ++pass;
        double left = 1.0 - (Now() - passStart);
        if (left > 0) std::this_thread::sleep_for(std::chrono::duration<double>(left));
    }
    for (int fd : fds) {
        if (fd >= 0) ::close(fd);
    }
}

}  // namespace

int main(int argc, char** argv) {
    double minutes = argc > 1 ? std::atof(argv[1]) : 10.0;
    int connections = argc > 2 ? std::max(kClientThreads, std::atoi(argv[2])) : 1500;
    if (minutes <= 0) minutes = 10.0;
    std::signal(SIGPIPE, SIG_IGN);
    rlimit files{};
    ::getrlimit(RLIMIT_NOFILE, &files);
    if (files.rlim_cur < static_cast<rlim_t>(3 * connections + 100)) {
        files.rlim_cur = std::min<rlim_t>(files.rlim_max, 3 * connections + 100);
        ::setrlimit(RLIMIT_NOFILE, &files);
    }
    if (::access(ProgramPath().c_str(), X_OK) != 0) {
        std::fprintf(stderr, "bench_soak: %s is not built\n", ProgramPath().c_str());
        return 1;
    }
    std::string work = MakeWorkDir("soak");
    int originPort = 0;
    int origin = ListenLoopback(originPort);
    std::thread(EchoOrigin, origin).detach();

    Server qorvane;
    int httpPort = FreePort();
    StartQorvane(qorvane, work, httpPort);
    if (!WaitForPort(qorvane.port) || !WaitForPort(httpPort)) {
        std::fprintf(stderr, "bench_soak: the proxy does not listen\n");
        return 1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const int fdsBefore = OpenDescriptors(qorvane.child.pid);
    const long rssBefore = RssKiB(qorvane.child.pid);

    Totals totals;
    const double start = Now();
    const double until = start + minutes * 60;
    std::vector<std::thread> clients;
    int share = connections / kClientThreads;
    for (int t = 0; t < kClientThreads; ++t) {
        int count = t == kClientThreads - 1 ? connections - share * t : share;
        clients.emplace_back(Client, qorvane.port, httpPort, originPort, count, share * t, until, std::ref(totals));
    }
    long rssFirstMinute = 0, rssPeak = 0;
    int fdsPeak = 0;
    const double firstMinute = start + std::min(60.0, minutes * 60 / 2);
    int status = 0;
    bool ended = false;
    while (Now() < until && !ended) {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        if (::waitpid(qorvane.child.pid, &status, WNOHANG) == qorvane.child.pid) {
            ended = true;
            qorvane.child.pid = -1;
            std::printf("the proxy ended after %.0f s: %s %d (its output is in %s/qorvane.log)\n", Now() - start,
                        WIFSIGNALED(status) ? "signal" : "exit status",
                        WIFSIGNALED(status) ? WTERMSIG(status) : WEXITSTATUS(status), work.c_str());
            std::fflush(stdout);
            break;
        }
        long rss = RssKiB(qorvane.child.pid);
        rssPeak = std::max(rssPeak, rss);
        fdsPeak = std::max(fdsPeak, OpenDescriptors(qorvane.child.pid));
        if (rssFirstMinute == 0 && Now() >= firstMinute) {
            rssFirstMinute = rss;
            std::printf("after %.0f s: %ld KiB resident, %d descriptors, %ld exchanges, %ld failed\n",
                        Now() - start, rss, OpenDescriptors(qorvane.child.pid), totals.exchanges.load(),
                        totals.failed.load());
            PrintSplit("after the first minute", SplitMemory(qorvane.child.pid));
            std::fflush(stdout);
        }
    }
    const long rssEnd = ended ? 0 : RssKiB(qorvane.child.pid);
    if (!ended) PrintSplit("at the end", SplitMemory(qorvane.child.pid));
    for (auto& c : clients) c.join();
    if (ended) {
        std::printf("soak: FAIL\n");
        return 1;
    }
    // The proxy notices the closed connections within about a second.
    int fdsAfter = OpenDescriptors(qorvane.child.pid);
    for (int i = 0; i < 50 && fdsAfter > fdsBefore; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        fdsAfter = OpenDescriptors(qorvane.child.pid);
    }

    bool memoryHeld = rssEnd <= rssFirstMinute + rssFirstMinute / 10;
    bool descriptorsBack = fdsAfter <= fdsBefore;
    bool noFailure = totals.failed.load() == 0;
    std::printf("connections: %d (SOCKS5 and HTTP CONNECT), %.1f minutes\n", connections, minutes);
    std::printf("exchanges: %ld, connections closed and opened again: %ld, failed: %ld\n",
                totals.exchanges.load(), totals.reopened.load(), totals.failed.load());
    std::printf("descriptors: %d before, %d at the peak, %d after closing\n", fdsBefore, fdsPeak, fdsAfter);
    std::printf("resident KiB: %ld before, %ld after the first minute, %ld at the peak, %ld at the end (%+.1f %%)\n",
                rssBefore, rssFirstMinute, rssPeak, rssEnd,
                rssFirstMinute > 0 ? 100.0 * (rssEnd - rssFirstMinute) / rssFirstMinute : 0.0);
    std::printf("soak: %s\n", memoryHeld && descriptorsBack && noFailure ? "PASS" : "FAIL");
    std::fflush(stdout);
    std::filesystem::remove_all(work);
    return memoryHeld && descriptorsBack && noFailure ? 0 : 1;
}
