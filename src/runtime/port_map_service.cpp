// Listener of the port maps: one socket per entry, one loop over all of them.
#include "runtime/port_map_service.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "runtime/own_endpoints.h"
#include "runtime/socket_primitives.h"
#include "runtime/worker_pool.h"

namespace {

constexpr int kEntryBacklog = 64;
constexpr int kPeekSize = 4096;
// Stop reaches this loop only through the running flag, so it looks more often than once a
// second to let the engine stop quickly.
constexpr int kWatchWaitMs = 200;
constexpr auto kPeekFailureWait = std::chrono::milliseconds(10);

void CopyHost(char* to, const char* from) {
    std::size_t n = strnlen(from, kMapHostSize);
    if (n >= kPortMapHostSize) n = kPortMapHostSize - 1;
    std::memcpy(to, from, n);
    to[n] = '\0';
}

}  // namespace

PortMapService::PortMapService(WorkerPool* pool) : ListeningService(pool) {}

PortMapService::~PortMapService() { Stop(); }

void PortMapService::SetEntries(const MapEntry* entries, int count) {
    if (count < 0) count = 0;
    if (count > kMaxMapEntries) count = kMaxMapEntries;
    // A job of an earlier start may be giving its socket back meanwhile.
    std::lock_guard<std::mutex> guard(handBack_);
    for (int i = 0; i < count; ++i) {
        PortMapEntry& entry = entries_[i];
        entry.socket.store(-1);
        entry.type = entries[i].PortType == kPortMapUdp ? kPortMapUdp : kPortMapTcp;
        CopyHost(entry.host, entries[i].Host);
        entry.destinationPort = entries[i].PortOut;
        entry.localPort = entries[i].PortIn;
    }
    entryCount_ = count;
}

bool PortMapService::BindEntry(PortMapEntry& entry) {
    bool udp = entry.type == kPortMapUdp;
    // TCP entries are non-blocking so that an accept never blocks the loop; UDP sockets are
    // handed to jobs and stay blocking.
    int fd =
        ::socket(AF_INET, udp ? SOCK_DGRAM | SOCK_CLOEXEC : SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return false;
    if (!udp) {
        // Not for UDP: there SO_REUSEADDR would let two sockets share a port silently.
        int one = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(static_cast<uint16_t>(entry.localPort));
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        (!udp && ::listen(fd, kEntryBacklog) != 0)) {
        ::close(fd);
        return false;
    }
    entry.socket.store(fd);
    if (!udp) OwnEndpoints::Instance().Add(htonl(INADDR_ANY), entry.localPort);
    return true;
}

int PortMapService::Start() {
    if (IsRunning() || entryCount_ == 0) return 1;
    int failedPort = 0;
    {
        std::lock_guard<std::mutex> guard(handBack_);
        for (int i = 0; i < entryCount_; ++i) {
            PortMapEntry& entry = entries_[i];
            // An entry without a local port is incomplete; binding port 0 would pick a random one.
            if (entry.localPort <= 0) continue;
            bool lent = entry.type == kPortMapUdp &&
                        std::find(lentPorts_.begin(), lentPorts_.end(), entry.localPort) != lentPorts_.end();
            if (lent) continue;  // its socket comes back with GiveBack
            if (entry.localPort <= 65535 && BindEntry(entry)) continue;
            if (failedPort == 0) failedPort = entry.localPort;
        }
        watching_ = true;
        lastRebindMs_ = MonotonicMs();
    }
    running.store(1);
    if (!StartThread()) {
        running.store(0);
        CloseEntries();
        return -entries_[0].localPort;
    }
    return failedPort == 0 ? 1 : -failedPort;
}

void PortMapService::Run() {
    while (IsRunning()) {
        pollfd sockets[kMaxMapEntries];
        int owners[kMaxMapEntries];
        int count = 0;
        bool missing = false;
        for (int i = 0; i < entryCount_; ++i) {
            int fd = entries_[i].socket.load();
            if (fd < 0) {
                missing = missing || entries_[i].localPort > 0;
                continue;
            }
            sockets[count] = {fd, POLLIN, 0};
            owners[count++] = i;
        }
        if (missing) RebindMissing();
        int ready = ::poll(sockets, static_cast<nfds_t>(count), kWatchWaitMs);
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) break;
        bool ended = false;
        for (int k = 0; k < count && ready > 0 && !ended; ++k) {
            if (!(sockets[k].revents & (POLLIN | POLLERR | POLLHUP))) continue;
            PortMapEntry& entry = entries_[owners[k]];
            ended = entry.type == kPortMapUdp ? !ServeDatagram(entry) : !ServeConnection(entry);
        }
        if (ended) break;
    }
    CloseEntries();
}

void PortMapService::RebindMissing() {
    int64_t now = MonotonicMs();
    std::lock_guard<std::mutex> guard(handBack_);
    if (now - lastRebindMs_ < kRebindIntervalMs) return;
    lastRebindMs_ = now;
    for (int i = 0; i < entryCount_; ++i) {
        PortMapEntry& entry = entries_[i];
        if (entry.socket.load() >= 0 || entry.localPort <= 0 || entry.localPort > 65535) continue;
        // A UDP socket still out with a job holds the port, so this bind fails until the job
        // gives it back; one that succeeds shows that its holder closed it instead.
        if (!BindEntry(entry)) continue;
        auto lent = std::find(lentPorts_.begin(), lentPorts_.end(), entry.localPort);
        if (entry.type == kPortMapUdp && lent != lentPorts_.end()) lentPorts_.erase(lent);
    }
}

bool PortMapService::ServeDatagram(PortMapEntry& entry) {
    int fd = entry.socket.load();
    char peek[kPeekSize];
    sockaddr_in sender{};
    socklen_t length = sizeof sender;
    ssize_t n = ::recvfrom(fd, peek, sizeof peek, MSG_PEEK | MSG_DONTWAIT,
                           reinterpret_cast<sockaddr*>(&sender), &length);
    if (n < 0 || sender.sin_family != AF_INET) {
        std::this_thread::sleep_for(kPeekFailureWait);
        return true;
    }
    // The entry's socket becomes the job's: connected, it talks only to this sender, and the
    // entry is not watched until the handler gives it back.
    {
        std::lock_guard<std::mutex> guard(handBack_);
        entry.socket.store(-1);
        lentPorts_.push_back(entry.localPort);
    }
    ::connect(fd, reinterpret_cast<const sockaddr*>(&sender), sizeof sender);
    JobSlot job;
    job.socket.store(fd);
    std::memcpy(&job.clientAddress, &sender, sizeof job.clientAddress);
    job.service = this;
    if (Pool().PostJob(job) >= 0) return true;
    // The pool has stopped: like a TCP entry, the loop ends (and closes the entries).
    GiveBack(job);
    return false;
}

bool PortMapService::ServeConnection(PortMapEntry& entry) {
    sockaddr_in client{};
    socklen_t length = sizeof client;
    int fd = ::accept4(entry.socket.load(), reinterpret_cast<sockaddr*>(&client), &length, SOCK_CLOEXEC);
    if (fd < 0) return true;  // the connection vanished or descriptors ran out; keep watching
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    EnableInlineUrgentData(fd);
    JobSlot job;
    job.socket.store(fd);
    std::memcpy(&job.clientAddress, &client, sizeof job.clientAddress);
    job.service = this;
    if (Pool().PostJob(job) >= 0) return true;
    ::close(fd);
    return false;
}

void PortMapService::CloseEntries() {
    std::lock_guard<std::mutex> guard(handBack_);
    watching_ = false;
    for (int i = 0; i < entryCount_; ++i) {
        int fd = entries_[i].socket.exchange(-1);
        if (fd < 0) continue;
        if (entries_[i].type == kPortMapTcp) OwnEndpoints::Instance().Remove(htonl(INADDR_ANY), entries_[i].localPort);
        ::close(fd);
    }
}

PortMapEntry* PortMapService::FindEntry(int sock) {
    sockaddr_in local{};
    socklen_t length = sizeof local;
    int type = 0;
    socklen_t typeLength = sizeof type;
    if (::getsockname(sock, reinterpret_cast<sockaddr*>(&local), &length) != 0 ||
        ::getsockopt(sock, SOL_SOCKET, SO_TYPE, &type, &typeLength) != 0) {
        return nullptr;
    }
    int wanted = type == SOCK_DGRAM ? kPortMapUdp : kPortMapTcp;
    int localPort = ntohs(local.sin_port);
    for (int i = 0; i < entryCount_; ++i) {
        if (entries_[i].localPort == localPort && entries_[i].type == wanted) return &entries_[i];
    }
    return nullptr;
}

namespace {

// Whether a UDP socket was shut down (as a kill does to a job's socket): such a socket reads
// nothing and sends nothing any more, whatever it is connected to.
bool WasShutDown(int fd) {
    pollfd entry{fd, POLLRDHUP, 0};
    return ::poll(&entry, 1, 0) > 0 && (entry.revents & (POLLRDHUP | POLLHUP | POLLNVAL));
}

int LocalPort(int fd) {
    sockaddr_in local{};
    socklen_t length = sizeof local;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0) return 0;
    return ntohs(local.sin_port);
}

}  // namespace

void PortMapService::GiveBack(JobSlot& slot) {
    int fd = slot.socket.exchange(-1);
    if (fd < 0) return;
    int localPort = LocalPort(fd);
    std::lock_guard<std::mutex> guard(handBack_);
    auto lent = std::find(lentPorts_.begin(), lentPorts_.end(), localPort);
    if (lent != lentPorts_.end()) lentPorts_.erase(lent);
    PortMapEntry* entry = nullptr;
    for (int i = 0; watching_ && i < entryCount_ && entry == nullptr; ++i) {
        PortMapEntry& candidate = entries_[i];
        if (candidate.type == kPortMapUdp && candidate.localPort == localPort && candidate.socket.load() < 0) {
            entry = &candidate;
        }
    }
    if (entry == nullptr) {  // stopped, or the port is no longer mapped
        ::close(fd);
        return;
    }
    if (WasShutDown(fd)) {
        ::close(fd);
        // The port is free again now; should another program take it first, the loop retries.
        BindEntry(*entry);
        return;
    }
    // AF_UNSPEC dissolves the association, so that every client can reach the entry again.
    sockaddr unspecified{};
    unspecified.sa_family = AF_UNSPEC;
    ::connect(fd, &unspecified, sizeof unspecified);
    entry->socket.store(fd);
}

void PortMapService::HandleConnection(JobSlot& slot) {
    int fd = slot.socket.load();
    PortMapEntry* entry = fd >= 0 ? FindEntry(fd) : nullptr;
    if (!entry || entry->type != kPortMapUdp) return;  // the pool closes the TCP connection
    char datagram[kPeekSize];
    ::recv(fd, datagram, sizeof datagram, MSG_DONTWAIT);
    GiveBack(slot);
}
