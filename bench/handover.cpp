// Connect-to-answer latency of a listening service (a pool worker accepts and runs the handler)
// against a thread that accepts and answers itself, over 10,000 sequential connections whose
// handler answers one byte, the two taking turns; last line "handover/baseline p50: R".
// Also shows what TCP_NODELAY on accepted sockets saves for answers sent in two writes, and
// whether a burst of simultaneous connections overflows the listen backlog (SYN retries).
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "bench_net.h"
#include "runtime/listening_service.h"
#include "runtime/worker_pool.h"

namespace {

using bench::FreePort;

using Clock = std::chrono::steady_clock;

constexpr int kConnections = 10000;
constexpr int kRounds = 5;
constexpr int kDialogues = 10;
constexpr int kDialogueTurns = 40;
// Bursts of simultaneous connections: one browser (6), a few browsers at once, many.
constexpr int kBursts[] = {6, 30, 200};

// Answers one byte. In dialogue mode it answers each byte the client sends with two writes
// of one byte, as handlers do that send a reply in pieces; Nagle's algorithm holds the second
// until the first is acknowledged, unless the socket has TCP_NODELAY.
class AnswerService : public ListeningService {
public:
    ~AnswerService() override { Stop(); }
    void HandleConnection(JobSlot& slot) override {
        int fd = slot.socket.load();
        if (dialogue) {
            int delay = nagle ? 0 : 1;
            setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &delay, sizeof delay);
            char request;
            while (recv(fd, &request, 1, 0) == 1) {
                send(fd, "a", 1, MSG_NOSIGNAL);
                send(fd, "b", 1, MSG_NOSIGNAL);
            }
            return;
        }
        send(fd, "a", 1, MSG_NOSIGNAL);
        // Wait for the client to close, so the answer is never cut by a reset.
        char byte;
        pollfd entry{fd, POLLIN, 0};
        if (poll(&entry, 1, 2000) == 1) recv(fd, &byte, 1, 0);
    }
    bool dialogue = false;
    bool nagle = false;
};

// The floor of the machine: one thread that accepts and answers itself, no hand-over.
class DirectServer {
public:
    explicit DirectServer(int port) {
        listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int one = 1;
        setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        listen(listener_, 128);
        thread_ = std::thread([this] {
            for (;;) {
                int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
                if (fd < 0) return;
                send(fd, "a", 1, MSG_NOSIGNAL);
                close(fd);
            }
        });
    }
    ~DirectServer() {
        shutdown(listener_, SHUT_RDWR);
        thread_.join();
        close(listener_);
    }

private:
    int listener_;
    std::thread thread_;
};

sockaddr_in Loopback(int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

// Connects, reads `bytes` bytes, closes; microseconds from connect to the last byte, -1 on failure.
double Exchange(int port, int bytes) {
    sockaddr_in to = Loopback(port);
    auto begin = Clock::now();
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        close(fd);
        return -1;
    }
    char buffer[2];
    int got = 0;
    while (got < bytes) {
        ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        got += static_cast<int>(n);
    }
    auto end = Clock::now();
    close(fd);
    if (got < bytes) return -1;
    return std::chrono::duration<double, std::micro>(end - begin).count();
}

double Percentile(std::vector<double> values, double fraction) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    std::size_t index = static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1));
    return values[index];
}

std::vector<double> Measure(int port, int count, int bytes, int& failures) {
    std::vector<double> samples;
    samples.reserve(count);

    for (int i = 0; i < count; ++i) {
        double us = Exchange(port, bytes);
        if (us < 0) {
            ++failures;
        } else {
            samples.push_back(us);
        }
    }
    return samples;
}

// Request/answer turns on one connection each; microseconds per turn.
std::vector<double> MeasureDialogues(int port) {
    std::vector<double> turns;
    for (int d = 0; d < kDialogues; ++d) {
        sockaddr_in to = Loopback(port);
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
            close(fd);
            continue;
        }
        for (int t = 0; t < kDialogueTurns; ++t) {
            auto begin = Clock::now();
            char answer[2];
            if (send(fd, "r", 1, MSG_NOSIGNAL) != 1 || recv(fd, answer, 2, MSG_WAITALL) != 2) break;
            turns.push_back(std::chrono::duration<double, std::micro>(Clock::now() - begin).count());
        }
        close(fd);
    }
    return turns;
}

// Opens burst connections at once and counts those answered only after a SYN retry (> 500 ms).
int SlowInBurst(int port, int burst, double& slowest) {
    sockaddr_in to = Loopback(port);
    std::vector<int> fds;
    std::vector<Clock::time_point> begun;
    for (int i = 0; i < burst; ++i) {
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        begun.push_back(Clock::now());
        connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to);
        fds.push_back(fd);
    }
    std::vector<double> answered(burst, -1);
    int open = burst;
    auto deadline = Clock::now() + std::chrono::seconds(10);
    while (open > 0 && Clock::now() < deadline) {
        std::vector<pollfd> entries;
        std::vector<int> owners;
        for (int i = 0; i < burst; ++i) {
            if (answered[i] >= 0) continue;
            entries.push_back({fds[i], POLLIN, 0});
            owners.push_back(i);
        }
        if (poll(entries.data(), entries.size(), 100) <= 0) continue;
        for (std::size_t k = 0; k < entries.size(); ++k) {
            if (!(entries[k].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            int i = owners[k];
            char byte;
            recv(fds[i], &byte, 1, 0);
            answered[i] = std::chrono::duration<double, std::milli>(Clock::now() - begun[i]).count();
            --open;
        }
    }
    int slow = 0;
    slowest = 0;
    for (int i = 0; i < burst; ++i) {
        close(fds[i]);
        if (answered[i] < 0 || answered[i] > 500) ++slow;
        slowest = std::max(slowest, answered[i] < 0 ? 10000.0 : answered[i]);
    }
    return slow;
}

}  // namespace

int main() {
    WorkerPool::Instance().Start();
    AnswerService service;
    int port = FreePort();
    if (!service.Start(port)) {
        std::fprintf(stderr, "cannot listen on port %d\n", port);
        return 1;
    }

    int failures = 0;
    std::vector<double> direct;
    std::vector<double> samples;
    {
        // The two take turns, so that a busy moment of the machine falls on both.
        int directPort = FreePort();
        DirectServer server(directPort);
        Measure(directPort, 200, 1, failures);
        Measure(port, 200, 1, failures);  // warm-up
        for (int round = 0; round < kRounds; ++round) {
            std::vector<double> d = Measure(directPort, kConnections / kRounds, 1, failures);
            std::vector<double> h = Measure(port, kConnections / kRounds, 1, failures);
            direct.insert(direct.end(), d.begin(), d.end());
            samples.insert(samples.end(), h.begin(), h.end());
        }
    }

    service.dialogue = true;
    service.nagle = true;
    std::vector<double> withNagle = MeasureDialogues(port);
    service.nagle = false;
    std::vector<double> withNoDelay = MeasureDialogues(port);
    service.dialogue = false;

    char bursts[256];
    int used = 0;
    for (int burst : kBursts) {
        double slowest = 0;
        int slow = SlowInBurst(port, burst, slowest);
        used += std::snprintf(bursts + used, sizeof bursts - used, "%s%d of %d (slowest %.0f ms)",
                              used ? ", " : "", slow, burst, slowest);
        std::this_thread::sleep_for(std::chrono::milliseconds(2500));  // the burst's jobs end
    }

    service.Stop();
    WorkerPool::Instance().Stop();

    std::printf("answer in two writes, per turn p50 us: %.1f with Nagle, %.1f with TCP_NODELAY\n",
                Percentile(withNagle, 0.5), Percentile(withNoDelay, 0.5));
    std::printf("simultaneous connections answered only after a SYN retry (> 500 ms): %s\n", bursts);
    std::printf("failed connections: %d\n", failures);
    std::printf("connections: %zu\n", samples.size());
    std::printf("baseline (accepting thread answers itself) p50 us: %.1f, p99 us: %.1f\n",
                Percentile(direct, 0.5), Percentile(direct, 0.99));
    std::printf("handover p99 us: %.1f\n", Percentile(samples, 0.99));
    std::printf("handover p50 us: %.1f\n", Percentile(samples, 0.5));
    std::printf("handover/baseline p50: %.2f\n", Percentile(samples, 0.5) / std::max(Percentile(direct, 0.5), 1e-9));
    return 0;
}
