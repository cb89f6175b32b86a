// StartAll, ReapplyAll and StopAll over installed services, driven by the settings.
#include "runtime/proxy_engine.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "config/settings.h"
#include "platform/program_dir.h"
#include "runtime/port_map_service.h"
#include "runtime/worker_pool.h"
#include "support/test_support.h"

namespace {

using namespace std::chrono_literals;
using testing_support::ConnectLoopback;
using testing_support::Echoes;
using testing_support::FreePort;
using testing_support::ListenLoopback;
using testing_support::SocketInode;
using testing_support::TempDir;

// Sends back whatever a client sends, so a test can tell a served connection from one that is
// merely open.
class EchoService : public ListeningService {
public:
    // Stop belongs in this destructor: once the base destructor runs, a virtual call no longer
    // reaches this HandleConnection.
    ~EchoService() override { Stop(); }
    void HandleConnection(JobSlot& slot) override {
        int fd = slot.socket.load();
        char buffer[256];
        while (IsRunning() && slot.Alive()) {
            pollfd entry{fd, POLLIN, 0};
            // The wait is cut to 20 ms so that the loop condition is looked at again even when the
            // client is silent; a longer wait would delay a stop or kill by as much.
            int ready = poll(&entry, 1, 20);
            if (ready < 0) break;
            if (ready == 0) continue;
            ssize_t n = recv(fd, buffer, sizeof buffer, 0);
            // A send that takes fewer bytes than were read ends the connection, since the rest of
            // the block would otherwise be missing from the echo.
            if (n <= 0 || send(fd, buffer, static_cast<size_t>(n), MSG_NOSIGNAL) != n) break;
        }
    }
};

// Relays each client to the test's upstream listener with RelayPump.
class RelayService : public ListeningService {
public:
    ~RelayService() override { Stop(); }
    void HandleConnection(JobSlot& slot) override {
        int upstream = ConnectLoopback(upstreamPort);
        if (upstream < 0) return;
        // Blocks this job until the relay ends. Only the upstream socket was opened here, so only
        // that one is closed below; the client's socket stays with the slot.
        int result = RelayPump(slot, upstream, slot.socket.load());
        close(upstream);
        // RelayPump gives 16 when a kill or a service stop ended it, and 0 when a peer closed or
        // the idle time-out ran out, so this counts just the relays that were cut off.
        if (result == 16) ++endedByStop;
    }
    int upstreamPort = 0;
    // Atomic because several jobs may end at the same time, each on its own thread.
    std::atomic<int> endedByStop{0};
};

// True when the peer closed fd within limit.
bool ClosedWithin(int fd, std::chrono::milliseconds limit) {
    // The deadline is fixed once and the time left is worked out anew on each round, so a peer
    // that keeps sending cannot stretch the limit. Data that arrives is thrown away; an end of
    // stream or a receive error, such as a reset, counts as closed.
    auto end = std::chrono::steady_clock::now() + limit;
    char buffer[64];
    for (;;) {
        auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd entry{fd, POLLIN, 0};
        if (poll(&entry, 1, static_cast<int>(left.count())) != 1) return false;
        if (recv(fd, buffer, sizeof buffer, 0) <= 0) return true;
    }
}

// The path that a startup report must name when this test itself holds the port. readlink adds no
// terminator, hence the length from its result.
std::string OwnExecutable() {
    char buffer[4096];
    ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
}

class ProxyEngineTest : public testing::Test {
protected:
    // Settings and engine are shared by the whole process, so each test starts from default
    // settings with the services switched off and turns on just what it needs.
    void SetUp() override {
        SetProgramDirectory(home.Path());
        gSettings = Settings();
        Settings& s = gSettings;
        s.StartHttp = s.StartFTPWeb = s.StartGopher = s.StartSecure = 0;
        s.StartSocks = s.StartFtp = s.StartTelnet = s.StartNews = s.StartMail = 0;
        s.StartDNS = s.StartMap = s.StartAdmin = 0;
        s.HttpPort = FreePort();
        s.SocksPort = FreePort();
    }
    void TearDown() override {
        // The order matters: the engine is a singleton that outlives the fixture, so it first
        // stops the services and then drops its pointers to them, before the fixture's members are
        // destroyed.
        engine.StopAll();
        for (int i = 0; i < kServiceCount; ++i) engine.SetService(static_cast<EngineService>(i), nullptr);
    }

    TempDir home;
    ProxyEngine& engine = ProxyEngine::Instance();
    // Declared after the engine reference, so TearDown stops them before they are destroyed.
    EchoService http;
    EchoService socks;
    RelayService relay;
    PortMapService portMap;
};

// One service fails to bind while a second one, started by the same call, must come up.
TEST_F(ProxyEngineTest, AHeldPortIsReportedWithItsOwnerAndTheOthersStillStart) {
    int heldPort = 0;
    int holder = ListenLoopback(heldPort);
    gSettings.HttpPort = heldPort;
    gSettings.StartSecure = 1;  // any of the four web switches runs the HTTP proxy
    gSettings.StartSocks = 1;
    engine.SetService(kServiceHttp, &http);
    engine.SetService(kServiceSocks, &socks);

    testing::internal::CaptureStderr();
    engine.StartAll();
    std::string report = testing::internal::GetCapturedStderr();

    std::string expected = "HTTP proxy startup failed!: " + OwnExecutable() + "[PID " +
                           std::to_string(getpid()) + "] is using port " + std::to_string(heldPort) + ".\n";
    // The comparison is with the whole text, so it also shows that the SOCKS service, which did
    // start, adds nothing to the report.
    EXPECT_EQ(report, expected);
    EXPECT_FALSE(http.IsRunning());
    int client = ConnectLoopback(gSettings.SocksPort);
    EXPECT_TRUE(Echoes(client));
    close(client);
    close(holder);
}

// Walks one service through four re-applies: nothing changed, switched off, switched on again, and
// moved to another port.
TEST_F(ProxyEngineTest, ReapplyStopsRestartsAndRebindsOnlyWhatChanged) {
    gSettings.StartHttp = 1;
    engine.SetService(kServiceHttp, &http);
    engine.StartAll();
    int port = gSettings.HttpPort;
    int kept = ConnectLoopback(port);
    ASSERT_TRUE(Echoes(kept));
    // The inode identifies the socket itself. A descriptor number would not do, because a listener
    // that was closed and bound again could get the same number back.
    ino_t listener = SocketInode(http.ListenSocket());

    engine.ReapplyAll();  // nothing changed
    EXPECT_EQ(SocketInode(http.ListenSocket()), listener);
    EXPECT_TRUE(Echoes(kept));

    gSettings.StartHttp = 0;
    engine.ReapplyAll();
    EXPECT_FALSE(http.IsRunning());
    EXPECT_EQ(ConnectLoopback(port), -1);

    gSettings.StartHttp = 1;
    engine.ReapplyAll();
    // This connection is opened before the port changes and used after it, to show that only the
    // listener is replaced.
    int again = ConnectLoopback(port);
    EXPECT_TRUE(Echoes(again)) << "re-enabled on the same port";

    gSettings.HttpPort = FreePort();
    engine.ReapplyAll();
    EXPECT_EQ(ConnectLoopback(port), -1);
    EXPECT_TRUE(Echoes(again)) << "a new port leaves running connections alone";
    int moved = ConnectLoopback(gSettings.HttpPort);
    EXPECT_TRUE(Echoes(moved));
    close(kept);
    close(again);
    close(moved);
}

TEST_F(ProxyEngineTest, StopAllEndsEveryRelayWithinAboutASecond) {
    int upstreamPort = 0;
    int upstreamListener = ListenLoopback(upstreamPort);
    relay.upstreamPort = upstreamPort;
    gSettings.StartSocks = 1;
    engine.SetService(kServiceSocks, &relay);
    engine.StartAll();

    constexpr int kRelays = 5;
    std::vector<int> clients, servers;
    for (int i = 0; i < kRelays; ++i) {
        clients.push_back(ConnectLoopback(gSettings.SocksPort));
        // Waits until the relay has connected upstream, so that clients[i] and servers[i] are the
        // two ends of the same relay.
        servers.push_back(accept4(upstreamListener, nullptr, nullptr, SOCK_CLOEXEC));
        ASSERT_GE(servers.back(), 0);
        // The relay carries data both ways before the stop.
        ASSERT_EQ(send(clients.back(), "up", 2, MSG_NOSIGNAL), 2);
        char buffer[2];
        ASSERT_EQ(recv(servers.back(), buffer, 2, MSG_WAITALL), 2);
    }

    auto before = std::chrono::steady_clock::now();
    engine.StopAll();
    // The limit applies to each client by itself; the check below holds the stop and the closing
    // of them all together to 2.5 s.
    for (int fd : clients) EXPECT_TRUE(ClosedWithin(fd, 2500ms));
    EXPECT_LT(std::chrono::steady_clock::now() - before, 2500ms);
    // Both peers of each relay are still open here, so a relay can have ended only through the
    // stop, with result 16.
    EXPECT_EQ(relay.endedByStop, kRelays);
    EXPECT_FALSE(WorkerPool::Instance().IsRunning());
    for (int fd : clients) close(fd);
    for (int fd : servers) close(fd);
    close(upstreamListener);
}

// Starts a TCP and a UDP entry, then starts the map again with the TCP port taken.
TEST_F(ProxyEngineTest, PortMapsListenOnEveryEntryAndAHeldOneIsReported) {
    engine.SetService(kServicePortMap, &portMap);
    int tcpPort = FreePort();
    int udpPort = FreePort();
    gSettings.StartMap = 1;
    gSettings.MapCount = 2;
    std::strcpy(gSettings.mapEntries[0].Host, "127.0.0.1");
    // Entry 0 keeps the PortType that default settings give it, which is served as TCP; entry 1 is
    // set to UDP explicitly.
    gSettings.mapEntries[0].PortIn = tcpPort;
    std::strcpy(gSettings.mapEntries[1].Host, "127.0.0.1");
    gSettings.mapEntries[1].PortIn = udpPort;
    gSettings.mapEntries[1].PortType = kPortMapUdp;
    engine.StartAll();

    ASSERT_EQ(portMap.EntryCount(), 2);
    EXPECT_GE(portMap.Entry(0).socket.load(), 0);
    int client = ConnectLoopback(tcpPort);
    EXPECT_TRUE(ClosedWithin(client, 2000ms)) << "without a forwarding handler the job just ends";
    close(client);
    // The UDP entry gets its socket back after each datagram and is watched again.
    int udp = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in to = testing_support::Loopback(udpPort);
    // The second round is the real check: it passes only if the entry was watched again after the
    // first datagram.
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(sendto(udp, "d", 1, 0, reinterpret_cast<sockaddr*>(&to), sizeof to), 1);
        bool back = false;
        for (int k = 0; k < 200 && !back; ++k) {
            std::this_thread::sleep_for(5ms);
            int bytes = 0;
            int fd = portMap.Entry(1).socket.load();
            // A waiting "d" would make FIONREAD report 1 byte, so a valid descriptor with 0 bytes
            // means that the datagram was taken and the socket is back. The loop allows 200 steps
            // of 5 ms, about 1 s in total.
            back = fd >= 0 && ioctl(fd, FIONREAD, &bytes) == 0 && bytes == 0;
        }
        EXPECT_TRUE(back) << "datagram " << i;
    }
    close(udp);

    // Re-applied with the TCP entry's port held elsewhere: the failure is reported with the
    // port, and the other map keeps serving.
    engine.SetService(kServicePortMap, nullptr);
    // The service is withdrawn and stopped by hand first, so that ReapplyAll finds it not running
    // and has to start it with the changed entry.
    portMap.Stop();
    int held = 0;
    int holder = ListenLoopback(held);
    gSettings.mapEntries[0].PortIn = held;
    engine.SetService(kServicePortMap, &portMap);
    testing::internal::CaptureStderr();
    engine.ReapplyAll();
    std::string report = testing::internal::GetCapturedStderr();
    // rfind with position 0 tests for a prefix. The owner's path and process number in the middle
    // of the report are left unchecked here.
    EXPECT_EQ(report.rfind("MAP service startup failed!: ", 0), 0u) << report;
    EXPECT_NE(report.find("is using port " + std::to_string(held) + "."), std::string::npos) << report;
    EXPECT_TRUE(portMap.IsRunning());
    EXPECT_GE(portMap.Entry(1).socket.load(), 0) << "the UDP entry is bound all the same";
    close(holder);
}

}  // namespace
