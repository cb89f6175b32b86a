// ICMP echo sockets on Linux: SOCK_RAW needs CAP_NET_RAW; SOCK_DGRAM with IPPROTO_ICMP is
// open to the groups of net.ipv4.ping_group_range.
#include "platform/icmp_echo.h"

#include <netinet/in.h>
#include <netinet/ip.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

// Sends and receives ICMP messages over whichever socket kind Open obtained. Open records the kind
// in raw_, and Receive depends on it: a raw socket delivers the IPv4 header in front of the
// message, while a datagram socket delivers the message alone with the TTL beside it. Callers see
// the same IcmpMessage either way. Open must succeed before the other calls and expects no socket
// to be open, since it assigns fd_ directly.
constexpr std::size_t kMinIpHeader = 20;

}  // namespace

IcmpEchoSocket::~IcmpEchoSocket() {
    if (fd_ >= 0) ::close(fd_);
}

bool IcmpEchoSocket::Open(int& error) {
    fd_ = ::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
    raw_ = fd_ >= 0;
    if (fd_ < 0) fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_ICMP);
    // The code reported is that of the datagram attempt; the raw socket's failure only triggers
    // the fallback.
    if (fd_ < 0) {
        error = errno;
        return false;
    }
    if (!raw_) {
        // A datagram socket hands over no IP header: the TTL comes as ancillary data.
        int one = 1;
        ::setsockopt(fd_, IPPROTO_IP, IP_RECVTTL, &one, sizeof one);
    }
    return true;
}

bool IcmpEchoSocket::Send(uint32_t address, const uint8_t* message, std::size_t size, int& error) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = address;
    ssize_t sent = ::sendto(fd_, message, size, MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    if (sent < 0) {
        error = errno;
        return false;
    }
    return true;
}

int IcmpEchoSocket::WaitReadable(int timeoutMs, int& error) {
    pollfd entry{fd_, POLLIN, 0};
    int ready = ::poll(&entry, 1, timeoutMs);
    if (ready < 0) {
        // A signal ends the wait early and counts as nothing readable, so 0 can come back before
        // timeoutMs has passed.
        if (errno == EINTR) return 0;
        error = errno;
        return -1;
    }
    // An error flag counts as failure only when no data is flagged with it; otherwise the result
    // is 1 and Receive gets its turn.
    if (ready > 0 && (entry.revents & (POLLERR | POLLNVAL)) && !(entry.revents & POLLIN)) {
        error = EIO;
        return -1;
    }
    return ready > 0 ? 1 : 0;
}

bool IcmpEchoSocket::Receive(IcmpMessage& out, int& error) {
    uint8_t datagram[IcmpMessage::kCapacity];
    sockaddr_in from{};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
    iovec data{datagram, sizeof datagram};
    msghdr header{};
    header.msg_name = &from;
    header.msg_namelen = sizeof from;
    header.msg_iov = &data;
    header.msg_iovlen = 1;
    header.msg_control = control;
    header.msg_controllen = sizeof control;
    // With nothing queued this fails at once and error becomes EAGAIN. A datagram longer than the
    // buffer is cut to kCapacity bytes, which also keeps the later copy into out.data within
    // bounds.
    ssize_t received = ::recvmsg(fd_, &header, MSG_DONTWAIT);
    if (received < 0) {
        error = errno;
        return false;
    }
    out.source = from.sin_addr.s_addr;
    std::size_t size = static_cast<std::size_t>(received);
    const uint8_t* message = datagram;
    if (raw_) {
        // The IPv4 header first: its length from IHL, the TTL at octet 8.
        if (size < kMinIpHeader) {
            error = EPROTO;
            return false;
        }
        // The low four bits count 32-bit words: a first octet of 0x45 gives 5 * 4 = 20 bytes, so
        // an 84-byte datagram leaves a 64-byte message. 0x46 gives 24 because of options.
        std::size_t headerSize = static_cast<std::size_t>(datagram[0] & 0x0F) * 4;
        if (headerSize < kMinIpHeader || headerSize > size) {
            error = EPROTO;
            return false;
        }
        out.ttl = datagram[8];
        message += headerSize;
        size -= headerSize;
    } else {
        // Stays 0 when the kernel attached no TTL, so 0 means unknown here.
        out.ttl = 0;
        for (cmsghdr* c = CMSG_FIRSTHDR(&header); c; c = CMSG_NXTHDR(&header, c)) {
            if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_TTL) std::memcpy(&out.ttl, CMSG_DATA(c), sizeof(int));
        }
    }
    std::memcpy(out.data, message, size);
    out.size = size;
    return true;
}

bool IcmpEchoSocket::Close(int& error) {
    int fd = fd_;
    // Cleared before closing, so that neither the destructor nor a second Close can close the same
    // number again.
    fd_ = -1;
    if (fd >= 0 && ::close(fd) != 0) {
        error = errno;
        return false;
    }
    return true;
}
