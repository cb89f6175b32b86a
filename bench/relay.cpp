// Relay throughput: one TCP stream through a running service whose handler relays it with
// RelayPump (a counting traffic hook installed), against the same stream sent directly to the
// sink, over loopback in the same run.
//
//   bench_relay [MiB per stream, default 1024] [rounds, default 3]
//
// Then one stream paced like an account with a bandwidth limit of kPacedRate bytes per second:
// the longest single wait of the pacing against the step of one nominal 4096-byte block.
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
#include <mutex>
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
bool EverythingPaces(const JobSlot&, int) { return true; }

// Paces like the account manager: every block moves a virtual clock on by its share of the
// rate and waits until the clock has passed.
constexpr long long kPacedRate = 200 * 1024;
std::mutex paceLock;
long long paceNextUs = 0;
std::atomic<long long> longestWaitUs{0};
std::atomic<int> firstPacedBlock{0};

long long NowUs() {
    using namespace std::chrono;
    return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

int PacingHook(JobSlot&, int count, int direction) {
    countedBytes[direction & 1].fetch_add(count, std::memory_order_relaxed);
    int none = 0;
    firstPacedBlock.compare_exchange_strong(none, count);
    long long waitUs;
    {
        std::lock_guard<std::mutex> guard(paceLock);
        long long now = NowUs();
        paceNextUs = std::max(paceNextUs + count * 1000000LL / kPacedRate, now);
        waitUs = paceNextUs - now;
    }
    if (waitUs > longestWaitUs.load()) longestWaitUs = waitUs;
    std::this_thread::sleep_for(std::chrono::microseconds(waitUs));
    return 0;
}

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
    // The paced stream: 1 s worth at the limit, starting from an idle account.
    TrafficHook.store(&PacingHook, std::memory_order_release);
    TrafficInspected.store(&EverythingPaces, std::memory_order_release);
    countedBytes[0] = countedBytes[1] = 0;
    paceNextUs = 0;
    Stream(sink.Get(), relayPort, kPacedRate);
    service.Stop();
    WorkerPool::Instance().Stop();
    const double stepMs = 4096.0 * 1000.0 / static_cast<double>(kPacedRate);
    const double longestMs = static_cast<double>(longestWaitUs.load()) / 1000.0;

    std::printf("stream: %lld MiB, best of %d rounds, loopback\n", mib, rounds);
    std::printf("direct: %.1f MiB/s\n", direct);
    std::printf("relay:  %.1f MiB/s\n", relayed);
    std::printf("paced at %lld KiB/s: first block %d bytes, longest wait %.1f ms, step %.1f ms\n",
                kPacedRate / 1024, firstPacedBlock.load(), longestMs, stepMs);
    std::printf("paced longest wait/step: %.1f\n", longestMs / stepMs);
    std::printf("relay/direct: %.2f\n", relayed / direct);
    return 0;
}
