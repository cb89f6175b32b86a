#include "proxies/ftp_data_relay.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "config/runtime_mirrors.h"
#include "runtime/job_slot.h"
#include "runtime/listening_service.h"
#include "runtime/traffic_hook.h"
#include "support/test_support.h"

namespace {

using testing_support::SocketPair;
using testing_support::TempDir;

class RelayService : public ListeningService {
  public:
    RelayService() { running = 1; }
    ~RelayService() override { running = 0; }
    void HandleConnection(JobSlot&) override {}
};

// What the hook saw, through globals: the hook is a plain function pointer.
std::atomic<long long> hookedBytes[2];
// Times a receiver held more octets than the hook had been told of: a block forwarded before
// its report.
std::atomic<int> forwardedBeforeHook;

int CountingHook(JobSlot&, int count, int direction) {
    hookedBytes[direction] += count;
    return 0;
}

std::string Pattern(std::size_t size, char seed) {
    std::string s(size, '\0');
    for (std::size_t i = 0; i < size; ++i) s[i] = static_cast<char>(seed + i * 7 % 251);
    return s;
}

// direction: the one whose reports must always cover what has arrived here.
std::string ReadUntilClosed(int fd, int direction = 1) {
    std::string got;
    char block[65536];
    for (;;) {
        pollfd entry{fd, POLLIN, 0};
        if (poll(&entry, 1, 5000) <= 0) break;
        ssize_t n = recv(fd, block, sizeof block, 0);
        if (n <= 0) break;
        got.append(block, static_cast<std::size_t>(n));
        if (static_cast<long long>(got.size()) > hookedBytes[direction]) ++forwardedBeforeHook;
    }
    return got;
}

// The proxy's two data sockets: A reaches the server, B the client.
struct Transfer {
    SocketPair server;  // connected: the server's end; accepted: A
    SocketPair client;  // accepted: B; connected: the client's end
    Transfer() { FtpDataRelay::PrepareSockets(server.accepted, client.accepted); }
};

// Forwards from `from` whenever it is readable, until a Forward reports the end.
void RelayUntilEnd(FtpDataRelay& relay, RelayService& service, JobSlot& slot, int from, int to, int direction) {
    for (int pass = 0; pass < 100000; ++pass) {
        pollfd entry{from, POLLIN, 0};
        if (poll(&entry, 1, 5000) <= 0) return;
        if (!relay.Forward(service, slot, from, to, direction)) return;
    }
}

class FtpDataRelayTest : public ::testing::TestWithParam<bool> {
  protected:
    void SetUp() override {
        SetLogFolder(logs_.Path());
        SetBugTraceEnabled(GetParam());  // the capture makes the relay copy instead of splicing
        TrafficHook.store(&CountingHook);
        hookedBytes[0] = hookedBytes[1] = 0;
        forwardedBeforeHook = 0;
        slot_.state = kSlotRunning;
    }
    void TearDown() override {
        TrafficHook.store(nullptr);
        SetBugTraceEnabled(false);
    }

    TempDir logs_;
    RelayService service_;
    JobSlot slot_;
};

TEST_P(FtpDataRelayTest, MovesBothDirectionsWholeAndReportsEachBlockBeforeForwardingIt) {
    FtpDataRelay relay;
    const std::string down = Pattern(3 * 1024 * 1024 + 11, 'd');
    const std::string up = Pattern(1024 * 1024 + 5, 'u');
    {
        Transfer t;
        std::thread server([&] {
            send(t.server.connected, down.data(), down.size(), MSG_NOSIGNAL);
            shutdown(t.server.connected, SHUT_WR);
        });
        std::string got;
        std::thread client([&] { got = ReadUntilClosed(t.client.connected); });
        RelayUntilEnd(relay, service_, slot_, t.server.accepted, t.client.accepted, 1);
        shutdown(t.client.accepted, SHUT_WR);
        server.join();
        client.join();
        EXPECT_EQ(got, down);
    }
    {
        Transfer t;  // a second transfer through the same relay, the other way
        std::thread client([&] {
            send(t.client.connected, up.data(), up.size(), MSG_NOSIGNAL);
            shutdown(t.client.connected, SHUT_WR);
        });
        std::string got;
        std::thread server([&] { got = ReadUntilClosed(t.server.connected, 0); });
        RelayUntilEnd(relay, service_, slot_, t.client.accepted, t.server.accepted, 0);
        shutdown(t.server.accepted, SHUT_WR);
        client.join();
        server.join();
        EXPECT_EQ(got, up);
    }
    EXPECT_EQ(hookedBytes[1], static_cast<long long>(down.size()));
    EXPECT_EQ(hookedBytes[0], static_cast<long long>(up.size()));
    EXPECT_EQ(forwardedBeforeHook, 0);
}

TEST_P(FtpDataRelayTest, ATransferThatFailsLeavesNothingForTheNext) {
    FtpDataRelay relay;
    {
        Transfer t;
        const std::string stale = Pattern(200000, 's');
        send(t.server.connected, stale.data(), stale.size(), MSG_NOSIGNAL);
        shutdown(t.client.accepted, SHUT_WR);  // every send to the client now fails
        pollfd entry{t.server.accepted, POLLIN, 0};
        ASSERT_EQ(poll(&entry, 1, 5000), 1);
        EXPECT_FALSE(relay.Forward(service_, slot_, t.server.accepted, t.client.accepted, 1));
    }
    Transfer t;
    const std::string fresh = "the next transfer";
    send(t.server.connected, fresh.data(), fresh.size(), MSG_NOSIGNAL);
    shutdown(t.server.connected, SHUT_WR);
    RelayUntilEnd(relay, service_, slot_, t.server.accepted, t.client.accepted, 1);
    shutdown(t.client.accepted, SHUT_WR);
    EXPECT_EQ(ReadUntilClosed(t.client.connected), fresh);
}

TEST_P(FtpDataRelayTest, AStalledReceiverEndsTheForwardWhenTheSlotIsKilled) {
    FtpDataRelay relay;
    Transfer t;
    // Far more than the socket buffers hold, and the client never reads.
    const std::string big = Pattern(32 * 1024 * 1024, 'b');
    std::thread server([&] { send(t.server.connected, big.data(), big.size(), MSG_NOSIGNAL); });
    std::thread killer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        slot_.state = kSlotKilled;
    });
    RelayUntilEnd(relay, service_, slot_, t.server.accepted, t.client.accepted, 1);
    killer.join();
    shutdown(t.server.connected, SHUT_RDWR);
    shutdown(t.server.accepted, SHUT_RDWR);
    server.join();
    EXPECT_LT(hookedBytes[1], static_cast<long long>(big.size()));
}

INSTANTIATE_TEST_SUITE_P(SpliceAndCopy, FtpDataRelayTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Copy" : "Splice"; });

}  // namespace
