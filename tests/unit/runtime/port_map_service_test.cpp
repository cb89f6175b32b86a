// The port-map listener: a UDP entry whose socket is out with a job serves again after
// whatever happens to that job, and one entry that cannot be bound leaves the others serving.
#include "runtime/port_map_service.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

#include "runtime/unique_fd.h"
#include "runtime/worker_pool.h"
#include "support/test_support.h"

namespace {

using namespace std::chrono_literals;
using testing_support::ConnectLoopback;
using testing_support::FreePort;
using testing_support::Loopback;

// Holds a UDP entry's socket like a relaying job does, until released or killed, then gives
// it back. It answers every datagram it was handed through that socket, as the relay answers
// with the destination's replies.
class HoldingPortMap : public PortMapService {
  public:
    using PortMapService::PortMapService;
    ~HoldingPortMap() override {
        release = true;
        Stop();
    }
    void HandleConnection(JobSlot& slot) override {
        int fd = slot.socket.load();
        PortMapEntry* entry = fd >= 0 ? FindEntry(fd) : nullptr;
        if (entry == nullptr || entry->type != kPortMapUdp) return;
        char datagram[512];
        ssize_t n = recv(fd, datagram, sizeof datagram, MSG_DONTWAIT);
        if (n > 0) {
            std::string reply = "re:" + std::string(datagram, static_cast<std::size_t>(n));
            send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
        }
        held = true;
        while (!release && slot.Alive()) std::this_thread::sleep_for(5ms);
        GiveBack(slot);
        held = false;
    }

    std::atomic<bool> release{false};
    std::atomic<bool> held{false};
};

int FreeUdpPort() {
    UniqueFd probe(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    sockaddr_in address = Loopback(0);
    socklen_t size = sizeof address;
    bind(probe.Get(), reinterpret_cast<sockaddr*>(&address), size);
    getsockname(probe.Get(), reinterpret_cast<sockaddr*>(&address), &size);
    return ntohs(address.sin_port);
}

// A UDP client on 127.0.0.1 with its own port.
struct UdpClient {
    UniqueFd fd{socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)};
    sockaddr_in address = Loopback(0);
    UdpClient() {
        socklen_t size = sizeof address;
        bind(fd.Get(), reinterpret_cast<sockaddr*>(&address), size);
        getsockname(fd.Get(), reinterpret_cast<sockaddr*>(&address), &size);
    }
    void Send(int port, const std::string& text) {
        sockaddr_in to = Loopback(port);
        sendto(fd.Get(), text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    }
    // The next datagram that arrives within 100 ms, or "".
    std::string Reply() {
        pollfd entry{fd.Get(), POLLIN, 0};
        char datagram[512];
        if (poll(&entry, 1, 100) <= 0) return "";
        ssize_t n = recv(fd.Get(), datagram, sizeof datagram, MSG_DONTWAIT);
        return n > 0 ? std::string(datagram, static_cast<std::size_t>(n)) : "";
    }
};

template <typename Condition>
bool Within(std::chrono::milliseconds limit, Condition condition) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

class PortMapListener : public ::testing::Test {
  public:
    void SetUp() override {
        ASSERT_TRUE(pool.Start());
        tcpPort = FreePort();
        udpPort = FreeUdpPort();
        SetTable();
    }
    void TearDown() override {
        service.release = true;
        service.Stop();
        pool.Stop();
    }
    void SetTable() {
        MapEntry entries[2] = {};
        std::strcpy(entries[0].Host, "127.0.0.1");
        entries[0].PortIn = tcpPort;
        entries[0].PortType = kPortMapTcp;
        std::strcpy(entries[1].Host, "127.0.0.1");
        entries[1].PortIn = udpPort;
        entries[1].PortType = kPortMapUdp;
        service.SetEntries(entries, 2);
    }
    // Sends text from client until the answer of a job comes back (datagrams sent while the
    // entry has no socket are lost, so it is sent again).
    bool Served(UdpClient& client, const std::string& text, std::chrono::milliseconds limit = 4000ms) {
        return Within(limit, [&] {
            client.Send(udpPort, text);
            return client.Reply() == "re:" + text;
        });
    }

    WorkerPool pool;
    HoldingPortMap service{&pool};
    int tcpPort = 0;
    int udpPort = 0;
};

// What happens to a job that holds the UDP entry's socket; afterwards another client must be
// served by the entry.
struct LentCase {
    const char* name;
    std::function<void(PortMapListener&, UdpClient& holder)> happen;
};

class LentSocket : public PortMapListener, public ::testing::WithParamInterface<LentCase> {};

TEST_P(LentSocket, EntryServesTheNextClientAfterwards) {
    ASSERT_EQ(service.Start(), 1);
    UdpClient first;
    ASSERT_TRUE(Served(first, "first"));
    ASSERT_TRUE(Within(2000ms, [&] { return service.held.load(); }));
    EXPECT_EQ(service.Entry(1).socket.load(), -1) << "the socket is with the job";

    GetParam().happen(*this, first);

    service.release = true;
    UdpClient second;
    EXPECT_TRUE(Served(second, "second"));
    EXPECT_TRUE(service.IsRunning());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LentSocket,
    ::testing::Values(
        LentCase{"JobEnds", [](PortMapListener&, UdpClient&) {}},
        // The account manager withdraws the client's right: its job is killed.
        LentCase{"JobKilled",
                 [](PortMapListener& t, UdpClient& holder) {
                     t.pool.KillByClientAddress(holder.address);
                     EXPECT_TRUE(Within(2000ms, [&] { return !t.service.held.load(); }));
                 }},
        // The settings are re-applied while the job runs on: the map restarts, nothing fails.
        LentCase{"MapRestartedWhileHeld",
                 [](PortMapListener& t, UdpClient&) {
                     t.service.Stop();
                     t.SetTable();
                     EXPECT_EQ(t.service.Start(), 1);
                     UniqueFd tcp(ConnectLoopback(t.tcpPort));
                     EXPECT_TRUE(tcp.Valid()) << "the TCP entry listens again";
                 }},
        // Restarted, and the job is killed only afterwards.
        LentCase{"MapRestartedThenJobKilled",
                 [](PortMapListener& t, UdpClient& holder) {
                     t.service.Stop();
                     t.SetTable();
                     EXPECT_EQ(t.service.Start(), 1);
                     t.pool.KillByClientAddress(holder.address);
                 }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PortMapListener, AnEntryWhosePortIsHeldIsReportedAndBoundOnceItIsFree) {
    UniqueFd holder(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    sockaddr_in held{};
    held.sin_family = AF_INET;
    held.sin_port = htons(static_cast<uint16_t>(udpPort));
    ASSERT_EQ(bind(holder.Get(), reinterpret_cast<sockaddr*>(&held), sizeof held), 0);

    EXPECT_EQ(service.Start(), -udpPort);
    EXPECT_TRUE(service.IsRunning());
    UniqueFd tcp(ConnectLoopback(tcpPort));
    EXPECT_TRUE(tcp.Valid()) << "the other entry serves";

    holder.Reset();
    UdpClient client;
    EXPECT_TRUE(Served(client, "later", 3000ms + std::chrono::milliseconds(PortMapService::kRebindIntervalMs)));
}

}  // namespace
