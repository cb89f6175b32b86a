// Connect-to-answer latency of a listening service: accept loop, PostJob and the worker's
// wake-up, measured over 10,000 sequential connections whose handler answers one byte.
// Also shows what TCP_NODELAY on accepted sockets saves for an answer sent in two writes, and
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

#include "runtime/listening_service.h"
#include "runtime/worker_pool.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kConnections = 10000;
constexpr int kTwoPartConnections = 300;
constexpr int kBurst = 200;

// Answers one byte, or the same in two writes of one byte when twoParts is set (Nagle's
// algorithm applies to the second unless the socket has TCP_NODELAY).
class AnswerService : public ListeningService {
public:
    ~AnswerService() override { Stop(); }
    void HandleConnection(JobSlot& slot) override {
        int fd = slot.socket.load();
        if (twoParts) {
            int delay = nagle ? 0 : 1;
            setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &delay, sizeof delay);
            send(fd, "a", 1, MSG_NOSIGNAL);
            send(fd, "b", 1, MSG_NOSIGNAL);
        } else {
            send(fd, "a", 1, MSG_NOSIGNAL);
        }
        // Wait for the client to close, so the answer is never cut by a reset.
        char byte;
        pollfd entry{fd, POLLIN, 0};
        if (poll(&entry, 1, 2000) == 1) recv(fd, &byte, 1, 0);
    }
    bool twoParts = false;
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

int FreePort() {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    close(fd);
    return ntohs(a.sin_port);
}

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

// Opens kBurst connections at once and counts those answered only after a SYN retry (> 500 ms).
int SlowInBurst(int port, double& slowest) {
    sockaddr_in to = Loopback(port);
    std::vector<int> fds;
    std::vector<Clock::time_point> begun;
    for (int i = 0; i < kBurst; ++i) {
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        begun.push_back(Clock::now());
        connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to);
        fds.push_back(fd);
    }
    std::vector<double> answered(kBurst, -1);
    int open = kBurst;
    auto deadline = Clock::now() + std::chrono::seconds(10);
    while (open > 0 && Clock::now() < deadline) {
        std::vector<pollfd> entries;
        std::vector<int> owners;
        for (int i = 0; i < kBurst; ++i) {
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
    for (int i = 0; i < kBurst; ++i) {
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
    {
        int directPort = FreePort();
        DirectServer server(directPort);
        Measure(directPort, 200, 1, failures);
        direct = Measure(directPort, kConnections, 1, failures);
    }
    Measure(port, 200, 1, failures);  // warm-up
    std::vector<double> samples = Measure(port, kConnections, 1, failures);

    service.twoParts = true;
    service.nagle = true;
    std::vector<double> withNagle = Measure(port, kTwoPartConnections, 2, failures);
    service.nagle = false;
    std::vector<double> withNoDelay = Measure(port, kTwoPartConnections, 2, failures);
    service.twoParts = false;

    double slowest = 0;
    int slow = SlowInBurst(port, slowest);

    service.Stop();
    WorkerPool::Instance().Stop();

    std::printf("two-part answer p50 us: %.1f with Nagle, %.1f with TCP_NODELAY\n", Percentile(withNagle, 0.5),
                Percentile(withNoDelay, 0.5));
    std::printf("burst of %d simultaneous connections: %d answered after 500 ms (slowest %.1f ms)\n", kBurst, slow,
                slowest);
    std::printf("failed connections: %d\n", failures);
    std::printf("connections: %zu\n", samples.size());
    std::printf("baseline (accepting thread answers itself) p50 us: %.1f, p99 us: %.1f\n", Percentile(direct, 0.5),
                Percentile(direct, 0.99));
    std::printf("handover p99 us: %.1f\n", Percentile(samples, 0.99));
    std::printf("handover p50 us: %.1f\n", Percentile(samples, 0.5));
    return 0;
}
