// Socket helpers of the FTP session; none closes a socket it was given.
#include "proxies/ftp_sockets.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>

bool PeerAddress(int sock, sockaddr_in& out) {
    socklen_t size = sizeof out;
    out = sockaddr_in{};
    return ::getpeername(sock, reinterpret_cast<sockaddr*>(&out), &size) == 0 && out.sin_family == AF_INET;
}

void KeepUrgentInline(int sock) {
    int one = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_OOBINLINE, &one, sizeof one);
}

PassiveWait WaitPassive(int control, int listener, int timeoutMs) {
    // POLLRDHUP without POLLIN: a control socket with a command waiting is not "ready".
    pollfd entries[2] = {{control, POLLRDHUP, 0}, {listener, POLLIN, 0}};
    int n = ::poll(entries, 2, timeoutMs);
    if (n == 0 || (n < 0 && errno == EINTR)) return PassiveWait::kNothing;
    if (n < 0 || ((entries[0].revents | entries[1].revents) & (POLLNVAL | POLLERR))) return PassiveWait::kEnd;
    if (entries[0].revents & (POLLRDHUP | POLLHUP)) return PassiveWait::kEnd;
    return (entries[1].revents & POLLIN) ? PassiveWait::kConnection : PassiveWait::kNothing;
}
