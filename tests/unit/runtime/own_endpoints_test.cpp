// The registry of the proxy's own listeners, and the connector's refusal to reach them.
#include "runtime/own_endpoints.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <string>

#include "platform/local_addresses.h"
#include "runtime/listening_service.h"
#include "runtime/port_map_service.h"
#include "runtime/unique_fd.h"
#include "runtime/worker_pool.h"
#include "support/test_support.h"

namespace {

using testing_support::ConnectLoopback;
using testing_support::FreePort;
using testing_support::ListenLoopback;

// The result is in network byte order, as the registry expects.
in_addr Address(const char* dotted) {
    in_addr a{};
    inet_aton(dotted, &a);
    return a;
}

// A listener of this test (not the proxy's) on 127.0.0.1:port.
int ListenOn(int port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    // Lets the bind succeed on a port whose earlier connections are still in TIME_WAIT, which
    // matters when a port just given up by the service is taken over.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a = testing_support::Loopback(port);
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 8) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// A port no other test registers: each case uses its own.
int UnusedPort() { return FreePort(); }

TEST(OwnEndpoints, WildcardListenerIsReachedThroughEveryLocalAddress) {
    // The registry is shared by the whole process, so each test must remove what it adds or later
    // ones would see it.
    OwnEndpoints& own = OwnEndpoints::Instance();
    int port = UnusedPort();
    own.Add(htonl(INADDR_ANY), port);
    struct Case {
        const char* address;
        bool own;
    } cases[] = {{"127.0.0.1", true}, {"127.3.4.5", true}, {"0.0.0.0", true},
                 {"192.0.2.1", false}, {"8.8.8.8", false}};
    for (const Case& c : cases) EXPECT_EQ(own.Contains(Address(c.address), port), c.own) << c.address;
    // These depend on the machine; where no address is listed, the loop checks nothing.
    uint32_t local[8];
    int count = ListLocalAddresses(local, 8);
    for (int i = 0; i < count; ++i) {
        in_addr lan{local[i]};
        EXPECT_TRUE(own.Contains(lan, port)) << "interface address " << inet_ntoa(lan);
    }
    // The neighbour of port 65535 would be out of range, so 1 is used instead.
    EXPECT_FALSE(own.Contains(Address("127.0.0.1"), port + 1 > 65535 ? 1 : port + 1)) << "another port";
    own.Remove(htonl(INADDR_ANY), port);
    EXPECT_FALSE(own.Contains(Address("127.0.0.1"), port)) << "gone once the listener closed";
}

TEST(OwnEndpoints, BoundAddressMatchesOnlyItselfAndRegistrationsAreCounted) {
    OwnEndpoints& own = OwnEndpoints::Instance();
    int port = UnusedPort();
    own.Add(Address("192.0.2.9").s_addr, port);
    EXPECT_TRUE(own.Contains(Address("192.0.2.9"), port));
    EXPECT_FALSE(own.Contains(Address("127.0.0.1"), port));
    own.Add(htonl(INADDR_ANY), port);
    own.Add(htonl(INADDR_ANY), port);
    // Two wildcard registrations less one leaves one, so the port must still count as own. A plain
    // set would have forgotten it here.
    own.Remove(htonl(INADDR_ANY), port);
    EXPECT_TRUE(own.Contains(Address("127.0.0.1"), port)) << "one wildcard registration is left";
    own.Remove(htonl(INADDR_ANY), port);
    own.Remove(Address("192.0.2.9").s_addr, port);
    EXPECT_FALSE(own.Contains(Address("127.0.0.1"), port));
    EXPECT_FALSE(own.Contains(Address("192.0.2.9"), port));
}

class PlainService : public ListeningService {
public:
    using ListeningService::ListeningService;
    ~PlainService() override { Stop(); }
    void HandleConnection(JobSlot&) override {}
};

// The handler side that connects: running without a listener of its own.
class CallerService : public ListeningService {
public:
    // ConnectUpstream is a member of the service, so the test needs an object that counts as
    // running. Setting the flag does this without a port or a pool.
    CallerService() { running = 1; }
    ~CallerService() override { running = 0; }
    void HandleConnection(JobSlot&) override {}
};

// The services register what they bind, and the connector refuses it, directly or as an
// upstream proxy; another listener on loopback is still reached.
TEST(OwnEndpoints, ConnectorRefusesTheProxysOwnListeners) {
    WorkerPool pool;
    pool.Start();
    PlainService service(&pool);
    // A port free a moment ago may be taken by a parallel test before the bind: try another.
    int port = FreePort();
    // At most five attempts; the assertion below catches the case where all of them fail.
    for (int tries = 0; tries < 5 && !service.Start(port); ++tries) port = FreePort();
    ASSERT_TRUE(service.IsRunning());
    int other = 0;
    UniqueFd foreign(ListenLoopback(other));

    CallerService caller;
    auto connect = [&](const char* host, int destination, const CascadeRoute* route) {
        // Each call gets a new socket, closed on return, so no attempt inherits the state of an
        // earlier connect.
        UniqueFd sock(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        return caller.ConnectUpstream(sock.Get(), host, destination, route);
    };
    // The service is listening, so an unchecked connect to these hosts could succeed. "localhost"
    // shows that the check applies to the resolved address and not to the text.
    for (const char* host : {"127.0.0.1", "localhost", "127.0.0.2", "0.0.0.0"}) {
        EXPECT_EQ(connect(host, port, nullptr), 0) << host;
    }
    // Loopback as such is not refused, just the registered ports.
    EXPECT_EQ(connect("127.0.0.1", other, nullptr), 1) << "a listener that is not ours";

    CascadeRoute route{};
    route.enabled = 1;
    std::snprintf(route.address, sizeof route.address, "127.0.0.1");
    route.port = port;
    std::snprintf(route.protocol, sizeof route.protocol, "HTTP");
    route.forwardHttp = 1;
    // The destination is foreign but the first hop is the proxy itself, so the check has to cover
    // the address that is really connected to.
    EXPECT_EQ(connect("example.invalid", 80, &route), 0) << "an upstream route naming our own port";

    int newPort = FreePort();
    // A failed Rebind leaves the service stopped, and the next one starts it again on the new
    // choice.
    for (int tries = 0; tries < 5 && !service.Rebind(newPort); ++tries) newPort = FreePort();
    ASSERT_TRUE(service.IsRunning());
    EXPECT_EQ(connect("127.0.0.1", newPort, nullptr), 0) << "the new port after a rebind";
    // Something must listen on the old port, otherwise a refusal by the connector and a port with
    // no listener would both look like a failed connect.
    UniqueFd reuse(ListenOn(port));  // the old port, now someone else's
    ASSERT_TRUE(reuse.Valid());
    EXPECT_EQ(connect("127.0.0.1", port, nullptr), 1) << "the old port is no longer ours";
    service.Stop();
    // A new listener takes the port for the same reason: the result 1 is possible only if the
    // registration is gone.
    UniqueFd after(ListenOn(newPort));
    ASSERT_TRUE(after.Valid());
    EXPECT_EQ(connect("127.0.0.1", newPort, nullptr), 1) << "nothing is left registered after Stop";
    pool.Stop();
}

TEST(OwnEndpoints, PortMapTcpEntriesAreOwnEndpointsWhileTheMapRuns) {
    WorkerPool pool;
    pool.Start();
    PortMapService portMap(&pool);
    MapEntry entries[2];
    int tcpPort = 0, udpPort = 0;
    // Ports free a moment ago may be taken by a parallel test before the binds: try others.
    bool started = false;
    for (int tries = 0; tries < 5 && !started; ++tries) {
        tcpPort = FreePort();
        udpPort = FreePort();
        while (udpPort == tcpPort) udpPort = FreePort();
        std::snprintf(entries[0].Host, sizeof entries[0].Host, "127.0.0.1");
        entries[0].PortIn = tcpPort;
        std::snprintf(entries[1].Host, sizeof entries[1].Host, "127.0.0.1");
        entries[1].PortIn = udpPort;
        entries[1].PortType = kPortMapUdp;
        // Both ports are chosen afresh on each try, because one taken port is enough to fail the
        // start.
        portMap.SetEntries(entries, 2);
        started = portMap.Start() == 1;
        // Clears away whatever the failed start left before the entries are replaced.
        if (!started) portMap.Stop();
    }
    ASSERT_TRUE(started);
    OwnEndpoints& own = OwnEndpoints::Instance();
    EXPECT_TRUE(own.Contains(Address("127.0.0.1"), tcpPort));
    // The entry is running, but the registry answers for TCP destinations, where the same port
    // number is a different endpoint.
    EXPECT_FALSE(own.Contains(Address("127.0.0.1"), udpPort)) << "TCP connections cannot reach a UDP entry";
    portMap.Stop();
    EXPECT_FALSE(own.Contains(Address("127.0.0.1"), tcpPort));
    pool.Stop();
}

}  // namespace
