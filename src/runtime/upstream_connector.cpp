// Opens a handler's connection to its destination: directly from the configured server address,
// or through an upstream proxy (HTTP CONNECT with Basic authentication, or SOCKS5 with the
// RFC 1929 user name and password).
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "config/runtime_mirrors.h"
#include "runtime/listening_service.h"
#include "runtime/own_endpoints.h"
#include "runtime/socket_primitives.h"

namespace {

constexpr std::size_t kMaxHostLength = 255;
constexpr std::size_t kMaxCredentialLength = 255;  // one length byte each in RFC 1929
constexpr int kBasicCapacity = 4097;
constexpr int kReplyLineSize = 4096;
constexpr int kRequestSize = 8192;
// A connect waits at most the idle time-out, or this long when there is none.
constexpr int kDefaultConnectSeconds = 30;

void BindToServerAddress(int sock) {
    sockaddr_in local{};
    local.sin_family = AF_INET;
    if (::inet_aton(ServerBindIp().c_str(), &local.sin_addr) == 0) return;
    // Binding to any address and port 0 is what connect does anyway, but it reserves the port
    // for every destination: with many connections in TIME_WAIT its port search gets slow.
    if (local.sin_addr.s_addr == htonl(INADDR_ANY)) return;
    // A bind that fails (an address that is not local) leaves the choice to the system.
    (void)::bind(sock, reinterpret_cast<const sockaddr*>(&local), sizeof local);
}

// Connects without an unbounded wait: a non-blocking connect polled in one-second steps while
// the service runs, for at most the idle time-out (or kDefaultConnectSeconds). The socket's
// blocking mode is restored before returning.
bool ConnectBounded(const std::atomic<int>& running, int sock, in_addr address, int port) {
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_addr = address;
    peer.sin_port = htons(static_cast<uint16_t>(port));
    int modes = ::fcntl(sock, F_GETFL);
    if (modes < 0 || ::fcntl(sock, F_SETFL, modes | O_NONBLOCK) != 0) return false;
    bool connected = ::connect(sock, reinterpret_cast<const sockaddr*>(&peer), sizeof peer) == 0;
    if (!connected && (errno == EINPROGRESS || errno == EINTR)) {
        // In 64 bits: the idle time-out may be any number of seconds up to INT_MAX.
        int idle = IdleTimeoutSeconds();
        int64_t limitMs = static_cast<int64_t>(idle > 0 ? idle : kDefaultConnectSeconds) * 1000;
        int64_t start = MonotonicMs();
        while (running.load(std::memory_order_relaxed) != 0 && MonotonicMs() - start <= limitMs) {
            pollfd entry{sock, POLLOUT, 0};
            int n = ::poll(&entry, 1, 1000);
            if (n < 0 && errno != EINTR) break;
            if (n <= 0) continue;
            int error = 0;
            socklen_t size = sizeof error;
            connected = ::getsockopt(sock, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0;
            break;
        }
    }
    if (::fcntl(sock, F_SETFL, modes) != 0) return false;
    return connected;
}

// Refuses a destination (or upstream) that is one of the proxy's own listeners: the proxy
// would connect to itself, and a client could make it do so without end.
bool ConnectTo(const std::atomic<int>& running, int sock, const char* host, int port) {
    in_addr address{};
    if (!ResolveIpv4Address(host, address) || OwnEndpoints::Instance().Contains(address, port)) return false;
    // Urgent bytes from the far side are relayed inline like the rest of the stream.
    EnableInlineUrgentData(sock);
    return ConnectBounded(running, sock, address, port);
}

// The texts of one CONNECT exchange: kept on the heap for the exchange only, so that a tunnel's
// relay does not keep the stack pages they would fill.
struct TunnelTexts {
    char credentials[2 * kRouteTextSize + 2];
    char basic[kBasicCapacity];
    char request[kRequestSize];
    char line[kReplyLineSize];
};

// The CONNECT exchange with an HTTP upstream. The reply head is consumed up to its empty line;
// anything after it stays in the socket for the caller.
int OpenHttpTunnel(ListeningService& service, int sock, const char* host, int port,
                   const CascadeRoute& route) {
    auto texts = std::make_unique_for_overwrite<TunnelTexts>();
    char* request = texts->request;
    int size;
    if (route.needAuth) {
        int plain = std::snprintf(texts->credentials, sizeof texts->credentials, "%s:%s", route.userName,
                                  route.password);
        if (plain < 0 || static_cast<std::size_t>(plain) >= sizeof texts->credentials) return 0;
        ListeningService::Base64Encode(reinterpret_cast<const unsigned char*>(texts->credentials), plain,
                                       texts->basic, kBasicCapacity);
        size = std::snprintf(request, kRequestSize,
                             "CONNECT %s:%d HTTP/1.0\r\nProxy-Authorization: Basic %s\r\n\r\n", host, port,
                             texts->basic);
    } else {
        size = std::snprintf(request, kRequestSize, "CONNECT %s:%d HTTP/1.0\r\n\r\n", host, port);
    }
    if (size < 0 || size >= kRequestSize) return 0;
    if (!service.SendText(sock, request)) return 0;

    char* line = texts->line;
    int length = kReplyLineSize;
    if (!service.ReadLine(sock, line, length)) return 0;
    if (strncasecmp(line, "HTTP/1.0 200", 12) != 0 && strncasecmp(line, "HTTP/1.1 200", 12) != 0) return 0;
    for (;;) {
        length = kReplyLineSize;
        if (!service.ReadLine(sock, line, length)) return 0;
        if (!service.IsRunning()) return 0;
        if (std::strcmp(line, "\r\n") == 0) return 1;
    }
}

// The SOCKS5 exchange (RFC 1928, user name and password by RFC 1929); the destination is always
// sent as a domain name, and the reply is read as the 10 bytes of an IPv4 bound address.
int OpenSocks5Tunnel(ListeningService& service, int sock, const char* host, int port,
                     const CascadeRoute& route) {
    static const char kOfferBoth[] = {5, 2, 0, 2};
    static const char kOfferNone[] = {5, 1, 0};
    bool offered = route.needAuth != 0;
    if (!(offered ? service.SendAll(sock, kOfferBoth, sizeof kOfferBoth)
                  : service.SendAll(sock, kOfferNone, sizeof kOfferNone))) {
        return 0;
    }
    char reply[10];
    int wanted = 2;
    if (!service.RecvTimed(sock, reply, wanted, MSG_WAITALL) || reply[0] != 5) return 0;
    if (reply[1] == 2 && offered) {
        std::size_t userLength = std::strlen(route.userName);
        std::size_t passwordLength = std::strlen(route.password);
        if (userLength > kMaxCredentialLength || passwordLength > kMaxCredentialLength) return 0;
        char login[3 + 2 * kMaxCredentialLength];
        std::size_t at = 0;
        login[at++] = 1;
        login[at++] = static_cast<char>(userLength);
        std::memcpy(login + at, route.userName, userLength);
        at += userLength;
        login[at++] = static_cast<char>(passwordLength);
        std::memcpy(login + at, route.password, passwordLength);
        at += passwordLength;
        if (!service.SendAll(sock, login, static_cast<int>(at))) return 0;
        wanted = 2;
        if (!service.RecvTimed(sock, reply, wanted, MSG_WAITALL) || reply[1] != 0) return 0;
    } else if (reply[1] != 0) {
        return 0;  // method 0 is accepted even when credentials were offered
    }

    std::size_t hostLength = std::strlen(host);  // at most kMaxHostLength
    char request[7 + kMaxHostLength];
    std::size_t at = 0;
    request[at++] = 5;
    request[at++] = 1;
    request[at++] = 0;
    request[at++] = 3;
    request[at++] = static_cast<char>(hostLength);
    std::memcpy(request + at, host, hostLength);
    at += hostLength;
    request[at++] = static_cast<char>((port >> 8) & 0xff);
    request[at++] = static_cast<char>(port & 0xff);
    if (!service.SendAll(sock, request, static_cast<int>(at))) return 0;
    wanted = 10;
    if (!service.RecvTimed(sock, reply, wanted, MSG_WAITALL)) return 0;
    return reply[0] == 5 && reply[1] == 0 ? 1 : 0;
}

}  // namespace

int ListeningService::ConnectUpstream(int sock, const char* host, int port, const CascadeRoute* route) {
    if (sock < 0 || host == nullptr || std::strlen(host) > kMaxHostLength) return 0;
    if (port < 0 || port > 65535) return 0;
    if (route == nullptr || !route->enabled) {
        BindToServerAddress(sock);
        return ConnectTo(running, sock, host, port) ? 1 : 0;
    }

    if (route->port < 0 || route->port > 65535) return 0;
    if (!ConnectTo(running, sock, route->address, route->port)) return 0;
    if (route->forwardHttp) return 1;
    if (strcasecmp(route->protocol, "HTTP") == 0 || strcasecmp(route->protocol, "HTTPS") == 0) {
        return OpenHttpTunnel(*this, sock, host, port, *route);
    }
    if (strcasecmp(route->protocol, "SOCKS5") == 0) return OpenSocks5Tunnel(*this, sock, host, port, *route);
    return 0;
}
