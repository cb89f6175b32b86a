// FindPortOwner names this very process for the listening and UDP sockets it holds.
#include "platform/port_owner.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "runtime/unique_fd.h"

namespace {

// One kind of socket for a test to hold. listening is set for the stream kinds and not for UDP,
// which occupies its port from bind alone.
struct HeldPort {
    const char* name;
    int family;
    int type;
    bool listening;
};

// Binds a socket of the given kind to a port the system picks; returns the port or 0.
int Hold(const HeldPort& kind, UniqueFd& socketFd) {
    // The descriptor goes to the caller's UniqueFd, so the port stays held after Hold returns,
    // until the caller resets it or lets it go out of scope.
    socketFd.Reset(socket(kind.family, kind.type | SOCK_CLOEXEC, 0));
    if (!socketFd.Valid()) return 0;
    // Zeroed storage leaves the port at 0 for both families, and that makes bind pick a free one.
    sockaddr_storage address{};
    socklen_t length;
    if (kind.family == AF_INET) {
        auto* in = reinterpret_cast<sockaddr_in*>(&address);
        in->sin_family = AF_INET;
        in->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        length = sizeof *in;
    } else {
        auto* in6 = reinterpret_cast<sockaddr_in6*>(&address);
        in6->sin6_family = AF_INET6;
        in6->sin6_addr = in6addr_any;
        length = sizeof *in6;
    }
    if (bind(socketFd.Get(), reinterpret_cast<sockaddr*>(&address), length) != 0) return 0;
    if (kind.listening && listen(socketFd.Get(), 1) != 0) return 0;
    // length still holds the size given to bind, which getsockname takes as the room in address.
    // Afterwards address carries the assigned port in network byte order.
    getsockname(socketFd.Get(), reinterpret_cast<sockaddr*>(&address), &length);
    return kind.family == AF_INET ? ntohs(reinterpret_cast<sockaddr_in*>(&address)->sin_port)
                                  : ntohs(reinterpret_cast<sockaddr_in6*>(&address)->sin6_port);
}

std::string OwnExecutable() {
    char buffer[4096];
    // readlink writes no terminator, so the string is built from the returned count; a failure
    // gives "".
    ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
}

TEST(PortOwnerTest, NamesThisProcessForEveryKindOfHeldPort) {
    const HeldPort kinds[] = {
        {"TCP listening", AF_INET, SOCK_STREAM, true},
        {"UDP", AF_INET, SOCK_DGRAM, false},
        {"TCP over IPv6", AF_INET6, SOCK_STREAM, true},
    };
    for (const HeldPort& kind : kinds) {
        SCOPED_TRACE(kind.name);
        UniqueFd holder;
        int port = Hold(kind, holder);
        ASSERT_GT(port, 0);
        pid_t pid = 0;
        char path[1024] = {};
        ASSERT_TRUE(FindPortOwner(port, pid, path, sizeof path));
        EXPECT_EQ(pid, getpid());
        EXPECT_EQ(std::string(path), OwnExecutable());
    }
}

TEST(PortOwnerTest, CutsThePathToTheBuffer) {
    UniqueFd holder;
    int port = Hold({"TCP", AF_INET, SOCK_STREAM, true}, holder);
    pid_t pid = 0;
    // Six bytes hold five characters and the terminator: /usr/bin/x would come back as "/usr/".
    char path[6];
    ASSERT_TRUE(FindPortOwner(port, pid, path, sizeof path));
    EXPECT_EQ(std::string(path), OwnExecutable().substr(0, 5));
}

TEST(PortOwnerTest, AFreePortHasNoOwner) {
    UniqueFd holder;
    int port = Hold({"TCP", AF_INET, SOCK_STREAM, true}, holder);
    holder.Reset();
    pid_t pid = 0;
    char path[1024] = {};
    EXPECT_FALSE(FindPortOwner(port, pid, path, sizeof path));
    // 0 and 70000 lie outside 1 to 65535. Cut to 16 bits, 70000 would turn into port 4464, so the
    // lookup has to refuse it instead of wrapping.
    EXPECT_FALSE(FindPortOwner(0, pid, path, sizeof path));
    EXPECT_FALSE(FindPortOwner(70000, pid, path, sizeof path));
}

}  // namespace
