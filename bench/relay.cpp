// Relay throughput: one TCP stream through a running service whose handler relays it with
// RelayPump (a counting traffic hook installed), against the same stream sent directly to the
// sink, over loopback in the same run.
//
//   bench_relay [MiB per stream, default 1024] [rounds, default 3]
//
// Prints the best rate of each path and, as its last line, "relay/direct: R".
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "config/runtime_mirrors.h"
#include "runtime/listening_service.h"
#include "runtime/traffic_hook.h"
#include "runtime/unique_fd.h"
#include "runtime/worker_pool.h"

namespace {

constexpr std::size_t kIoBlock = 128 * 1024;  // what the source writes and the sink reads per call

std::atomic<long long> countedBytes[2];

// Counts like the account manager's hook does for an account without a bandwidth limit.
int CountingHook(JobSlot&, int count, int direction) {
    countedBytes[direction & 1].fetch_add(count, std::memory_order_relaxed);
    return 0;
}
bool NothingPaces(const JobSlot&, int) { return false; }

int ListenAny(int& port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), size) != 0 || ::listen(fd, 16) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        std::perror("listen");
        std::exit(1);
    }
    port = ntohs(address.sin_port);
    return fd;
}

int FreePort() {
    int port = 0;
    UniqueFd probe(ListenAny(port));
    return port;
}

int ConnectTo(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        std::perror("connect");
        std::exit(1);
    }
    return fd;
}

// The relaying service: each client is relayed to the sink, as a port map would do.
class RelayService : public ListeningService {
  public:
    explicit RelayService(int sinkPort) : sinkPort_(sinkPort) {}
    ~RelayService() override { Stop(); }
    void HandleConnection(JobSlot& slot) override {
        UniqueFd server(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (!ConnectUpstream(server.Get(), "127.0.0.1", sinkPort_, nullptr)) return;
        RelayPump(slot, server.Get(), slot.socket.load());
    }

  private:
    int sinkPort_;
};

// Accepts one connection and reads it to its end; returns the bytes read.
long long SinkOne(int listener) {
    UniqueFd peer(::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC));
    std::vector<char> buffer(kIoBlock);
    long long total = 0;
    for (;;) {
        ssize_t n = ::recv(peer.Get(), buffer.data(), buffer.size(), 0);
        if (n <= 0) break;
        total += n;
    }
    return total;
}

// Sends bytes to port and returns MiB/s measured until the sink has read the last byte.
double Stream(int listener, int port, long long bytes) {
    long long received = 0;
    std::thread sink([&] { received = SinkOne(listener); });
    std::vector<char> block(kIoBlock, 'r');
    auto start = std::chrono::steady_clock::now();
    {
        UniqueFd source(ConnectTo(port));
        for (long long left = bytes; left > 0;) {
            std::size_t n = static_cast<std::size_t>(std::min<long long>(left, block.size()));
            ssize_t sent = ::send(source.Get(), block.data(), n, MSG_NOSIGNAL);
            if (sent <= 0) {
                std::perror("send");
                std::exit(1);
            }
            left -= sent;
        }
    }
    sink.join();
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (received != bytes) {
        std::fprintf(stderr, "sink received %lld of %lld bytes\n", received, bytes);
        std::exit(1);
    }
    return static_cast<double>(bytes) / (1024.0 * 1024.0) / seconds;
}

}  // namespace

int main(int argc, char** argv) {
    long long mib = argc > 1 ? std::atoll(argv[1]) : 1024;
    int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
    if (mib < 1 || rounds < 1) {
        std::fprintf(stderr, "usage: bench_relay [MiB >= 1] [rounds >= 1]\n");
        return 2;
    }
    long long bytes = mib * 1024 * 1024;
    SetIdleTimeoutSeconds(60);
    TrafficHook.store(&CountingHook, std::memory_order_release);
    TrafficInspected.store(&NothingPaces, std::memory_order_release);

    int sinkPort = 0;
    UniqueFd sink(ListenAny(sinkPort));
    if (!WorkerPool::Instance().Start()) {
        std::fprintf(stderr, "the worker pool did not start\n");
        return 1;
    }
    RelayService service(sinkPort);
    int relayPort = FreePort();
    if (!service.Start(relayPort)) {
        std::fprintf(stderr, "the relay service did not start on port %d\n", relayPort);
        return 1;
    }

    double direct = 0, relayed = 0;
    for (int round = 0; round < rounds; ++round) {
        direct = std::max(direct, Stream(sink.Get(), sinkPort, bytes));
        countedBytes[0] = countedBytes[1] = 0;
        relayed = std::max(relayed, Stream(sink.Get(), relayPort, bytes));
        if (countedBytes[0].load() != bytes) {
            std::fprintf(stderr, "the hook counted %lld of %lld bytes\n", countedBytes[0].load(), bytes);
            return 1;
        }
    }
    service.Stop();
    WorkerPool::Instance().Stop();

    std::printf("stream: %lld MiB, best of %d rounds, loopback\n", mib, rounds);
    std::printf("direct: %.1f MiB/s\n", direct);
    std::printf("relay:  %.1f MiB/s\n", relayed);
    std::printf("relay/direct: %.2f\n", relayed / direct);
    return 0;
}
