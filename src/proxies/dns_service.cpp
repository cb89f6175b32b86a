// The DNS responder's socket loop: receive a query, answer it in the same buffer, send the
// answer back from the address the query reached.
#include "proxies/dns_service.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <thread>
#include <vector>

#include "config/settings.h"
#include "proxies/dns_messages.h"
#include "proxies/socks_sockets.h"
#include "runtime/unique_fd.h"

namespace {

constexpr uint16_t kDnsPort = 53;
// Loops answering at once: look-ups in flight at most. Answers do not depend on it.
constexpr int kAnsweringLoops = 4;
constexpr int kReceiveWaitSeconds = 1;
constexpr int kBindAttempts = 5;
constexpr auto kBindRetryPause = std::chrono::milliseconds(500);
constexpr uint32_t kLoopbackNet = 0x7F000000;
constexpr uint32_t kLoopbackMask = 0xFF000000;

bool IsLoopback(uint32_t address) { return (ntohl(address) & kLoopbackMask) == kLoopbackNet; }

// Parses "a.b.c.d" or "a.b.c.d:port" into out; false leaves out unchanged.
bool ParseAddress(const char* text, sockaddr_in& out) {
    char host[INET_ADDRSTRLEN] = {};
    const char* colon = std::strchr(text, ':');
    std::size_t hostSize = colon ? static_cast<std::size_t>(colon - text) : std::strlen(text);
    if (hostSize == 0 || hostSize >= sizeof host) return false;
    std::memcpy(host, text, hostSize);
    in_addr address{};
    if (::inet_pton(AF_INET, host, &address) != 1) return false;
    long port = kDnsPort;
    if (colon) {
        char* end = nullptr;
        port = std::strtol(colon + 1, &end, 10);
        if (end == colon + 1 || *end != '\0' || port < 1 || port > 65535) return false;
    }
    out.sin_addr = address;
    out.sin_port = htons(static_cast<uint16_t>(port));
    return true;
}

// Binds sock, trying again a few times while the port is taken: a responder that was just
// stopped keeps its socket until its loops next look at the running flag (within a second).
bool BindResponder(const ListeningService& service, int sock, const sockaddr_in& address) {
    for (int attempt = 1;; ++attempt) {
        if (::bind(sock, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) return true;
        if (errno != EADDRINUSE || attempt == kBindAttempts || !service.IsRunning()) return false;
        std::this_thread::sleep_for(kBindRetryPause);
    }
}

UniqueFd OpenResponderSocket(const ListeningService& service) {
    UniqueFd sock(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!sock.Valid()) {
        std::fprintf(stderr, "dns: socket: %s\n", std::strerror(errno));
        return sock;
    }
    sockaddr_in address = DnsService::ListenAddress();
    if (!BindResponder(service, sock.Get(), address)) {
        char text[INET_ADDRSTRLEN] = {};
        ::inet_ntop(AF_INET, &address.sin_addr, text, sizeof text);
        std::fprintf(stderr, "dns: bind %s:%d: %s\n", text, ntohs(address.sin_port), std::strerror(errno));
        return UniqueFd();
    }
    int one = 1;
    ::setsockopt(sock.Get(), SOL_SOCKET, SO_BROADCAST, &one, sizeof one);
    // The address each query reached: the answer is sent from it, and it decides whether the
    // query is answered at all.
    ::setsockopt(sock.Get(), IPPROTO_IP, IP_PKTINFO, &one, sizeof one);
    // Receives wait at most a second, so every loop sees the service stop in time. The
    // socket's buffers stay at the system's size: 4096 octets would drop queries that arrive
    // together while the loops are busy.
    timeval wait{kReceiveWaitSeconds, 0};
    ::setsockopt(sock.Get(), SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    return sock;
}

bool ResolveName(const char* name, uint32_t& address) { return ResolveIpv4(name, address); }

// A receive error that says the socket itself is gone, not one datagram.
bool SocketBroken(int error) { return error == EBADF || error == ENOTSOCK || error == EINVAL; }

}  // namespace

sockaddr_in DnsService::ListenAddress() {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(kDnsPort);
    if (const char* text = std::getenv("QORVANE_DNS_ADDRESS"); text && *text && !ParseAddress(text, address)) {
        std::fprintf(stderr, "dns: QORVANE_DNS_ADDRESS \"%s\" is no address[:port]; using port 53\n", text);
    }
    return address;
}

bool DnsService::AnswersOn(uint32_t local) {
    if (!gSettings.DisableExternalUser || IsLoopback(local)) return true;
    uint32_t table[kMaxInternalAddresses + 1];
    gSettings.CopyInternalAddresses(table);  // the table is swapped whole while it is redetected
    for (int i = 0; i < kMaxInternalAddresses; ++i) {
        uint32_t lan = table[i];
        if (lan == 0) break;
        if (lan == local) return true;
    }
    return false;
}

void DnsService::HandleConnection(JobSlot& slot) {
    UniqueFd sock = OpenResponderSocket(*this);
    if (!sock.Valid()) return;  // the service then serves nothing
    std::vector<std::thread> helpers;
    for (int i = 1; i < kAnsweringLoops; ++i) {
        try {
            helpers.emplace_back([this, fd = sock.Get()] { ServeDatagrams(fd); });
        } catch (const std::system_error& error) {
            std::fprintf(stderr, "dns: answering with %d loops: %s\n", i, error.what());
            break;
        }
    }
    ServeDatagrams(sock.Get());
    for (std::thread& helper : helpers) helper.join();
}

void DnsService::ServeDatagrams(int sock) {
    uint8_t message[dns::kMessageCapacity];
    while (IsRunning()) {
        sockaddr_in source{};
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in_pktinfo))];
        iovec data{message, sizeof message};
        msghdr header{};
        header.msg_name = &source;
        header.msg_namelen = sizeof source;
        header.msg_iov = &data;
        header.msg_iovlen = 1;
        header.msg_control = control;
        header.msg_controllen = sizeof control;
        ssize_t received = ::recvmsg(sock, &header, 0);
        if (received < 0) {
            if (SocketBroken(errno)) break;
            continue;  // time-out, interruption or one failed datagram
        }
        if (received == 0) continue;

        in_pktinfo arrival{};
        bool known = false;
        for (cmsghdr* c = CMSG_FIRSTHDR(&header); c; c = CMSG_NXTHDR(&header, c)) {
            if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO) {
                std::memcpy(&arrival, CMSG_DATA(c), sizeof arrival);
                known = true;
            }
        }
        if (!known || !AnswersOn(arrival.ipi_spec_dst.s_addr)) continue;

        std::size_t size =
            dns::Respond(message, static_cast<std::size_t>(received), sizeof message, ResolveName);
        if (size == 0) continue;

        // Sent from the address the query reached, whatever the routing table would choose.
        in_pktinfo from{};
        from.ipi_spec_dst = arrival.ipi_spec_dst;
        header.msg_controllen = CMSG_SPACE(sizeof from);
        cmsghdr* c = CMSG_FIRSTHDR(&header);
        c->cmsg_level = IPPROTO_IP;
        c->cmsg_type = IP_PKTINFO;
        c->cmsg_len = CMSG_LEN(sizeof from);
        std::memcpy(CMSG_DATA(c), &from, sizeof from);
        data.iov_len = size;
        (void)::sendmsg(sock, &header, MSG_NOSIGNAL);  // a failed send is not retried
    }
}
