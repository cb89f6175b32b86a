// Socket helpers of the SOCKS and MMS handlers. Each wait is bounded; none closes a socket it
// was given.
#include "proxies/socks_sockets.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include "runtime/job_slot.h"
#include "runtime/listening_service.h"
#include "runtime/socket_primitives.h"

namespace {
constexpr int kBindBacklog = 5;
}  // namespace

void PeerInput::Consume(int count) {
    start_ += count < Available() ? count : Available();
    // Both offsets go back to 0 once the data is used up, so the next receive has the whole buffer
    // and Release can drop the storage without leaving stale offsets behind.
    if (start_ == end_) start_ = end_ = 0;
}

void PeerInput::Release() {
    if (Available() == 0) data_.reset();
}

void PeerInput::Compact() {
    if (start_ == 0) return;
    // The old and new places may overlap, which memmove allows and memcpy does not.
    std::memmove(data_.get(), data_.get() + start_, static_cast<std::size_t>(end_ - start_));
    end_ -= start_;
    start_ = 0;
}

bool PeerInput::Fill(ListeningService& service, int sock, int count) {
    // A larger count could never be met, since the buffer does not grow.
    if (count > kCapacity) return false;
    if (!data_) data_ = std::make_unique_for_overwrite<uint8_t[]>(kCapacity);
    // Octets are moved only when the request would run past the end: with start_ 4000, end_ 4050
    // and count 100, the 50 waiting octets go to the front and end_ becomes 50. The receive below
    // therefore has room for at least one octet.
    if (start_ + count > kCapacity) Compact();
    while (Available() < count) {
        int length = kCapacity - end_;
        // length goes in as the room left and comes back as the octets received, often more than
        // count asks for. On failure, octets from earlier rounds stay waiting.
        if (!service.RecvTimed(sock, reinterpret_cast<char*>(data_.get()) + end_, length, 0) || length <= 0) {
            return false;
        }
        end_ += length;
    }
    return true;
}

bool PeerInput::FillSome(ListeningService& service, int sock) {
    if (Available() > 0) return true;
    return Fill(service, sock, 1);
}

int WaitAny(WaitEntry* entries, int count, int timeoutMs) {
    constexpr int kMaxEntries = 4;
    if (count < 1 || count > kMaxEntries) return -1;
    pollfd polled[kMaxEntries];
    for (int i = 0; i < count; ++i) {
        polled[i] = {entries[i].sock, POLLIN | POLLPRI, 0};
        // Cleared before polling, so a time-out or an interrupted wait leaves no flag from an
        // earlier call.
        entries[i].ready = false;
    }
    int n = ::poll(polled, static_cast<nfds_t>(count), timeoutMs);
    // A signal counts as nothing ready, which sends the caller back through its own stop and idle
    // checks.
    if (n == 0 || (n < 0 && errno == EINTR)) return 0;
    if (n < 0) return -1;
    for (int i = 0; i < count; ++i) {
        // poll reports a descriptor that is not open here, not through its return value.
        if (polled[i].revents & POLLNVAL) return -1;
        entries[i].ready = (polled[i].revents & (POLLIN | POLLPRI | POLLHUP | POLLERR)) != 0;
    }
    return 1;
}

IdleClock::IdleClock() : last_(MonotonicMs()) {}
void IdleClock::Touch() { last_ = MonotonicMs(); }
bool IdleClock::Expired() const { return IdleExpired(last_); }

bool KeepServing(const ListeningService& service, const JobSlot& slot) {
    return service.IsRunning() && slot.Alive();
}

UniqueFd OpenTcpSocket() { return UniqueFd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)); }

UniqueFd OpenBindListener(bool& created) {
    UniqueFd listener = OpenTcpSocket();
    created = listener.Valid();
    if (!created) return listener;
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_addr.s_addr = htonl(INADDR_ANY);
    // The port in any is still 0, which makes the system choose one; LocalPort reads it back.
    if (::bind(listener.Get(), reinterpret_cast<const sockaddr*>(&any), sizeof any) != 0 ||
        ::listen(listener.Get(), kBindBacklog) != 0) {
        // created stays true here, so the caller can tell this failure from having no socket at
        // all.
        listener.Reset();
    }
    return listener;
}

UniqueFd OpenUdpSocket(int bufferSize) {
    UniqueFd sock(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!sock.Valid()) return sock;
    // The buffer sizes are only a request: the results are ignored and the socket is used either
    // way.
    if (bufferSize > 0) {
        ::setsockopt(sock.Get(), SOL_SOCKET, SO_SNDBUF, &bufferSize, sizeof bufferSize);
        ::setsockopt(sock.Get(), SOL_SOCKET, SO_RCVBUF, &bufferSize, sizeof bufferSize);
    }
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_addr.s_addr = htonl(INADDR_ANY);
    if (::bind(sock.Get(), reinterpret_cast<const sockaddr*>(&any), sizeof any) != 0) sock.Reset();
    return sock;
}

UniqueFd AcceptPeer(int listener, sockaddr_in& peer) {
    socklen_t size = sizeof peer;
    int fd;
    do {
        fd = ::accept4(listener, reinterpret_cast<sockaddr*>(&peer), &size, SOCK_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    return UniqueFd(fd);
}

bool LocalAddress(int sock, sockaddr_in& out) {
    socklen_t size = sizeof out;
    std::memset(&out, 0, sizeof out);
    // The family is checked because a socket of another family would leave something other than an
    // IPv4 address in out.
    return ::getsockname(sock, reinterpret_cast<sockaddr*>(&out), &size) == 0 && out.sin_family == AF_INET;
}

uint16_t LocalPort(int sock) {
    sockaddr_in local;
    return LocalAddress(sock, local) ? ntohs(local.sin_port) : 0;
}

void SetNoDelay(int sock) {
    int one = 1;
    ::setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

bool ResolveIpv4(const char* name, uint32_t& address) {
    in_addr dotted{};
    // inet_pton takes only the full four-part form; a short one such as "127.1" goes on to
    // getaddrinfo.
    if (::inet_pton(AF_INET, name, &dotted) == 1) {
        address = dotted.s_addr;
        return true;
    }
    addrinfo hints{};
    // Limiting the answer to IPv4 is what makes the cast to sockaddr_in below valid.
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(name, nullptr, &hints, &found) != 0 || found == nullptr) return false;
    // Copied out before the list that holds it is freed.
    address = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr.s_addr;
    ::freeaddrinfo(found);
    return true;
}
