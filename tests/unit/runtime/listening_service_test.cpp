// Start, Rebind and Stop of a service, with real clients on loopback.
#include "runtime/listening_service.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "runtime/worker_pool.h"
#include "support/test_support.h"

namespace {

using namespace std::chrono_literals;
using testing_support::ConnectLoopback;
using testing_support::Echoes;
using testing_support::FreePort;
using testing_support::ListenLoopback;
using testing_support::SocketInode;

// Echoes what its client sends until the client leaves, the slot dies or the service stops.
class EchoService : public ListeningService {
public:
    using ListeningService::ListeningService;
    // Stops while the counters and this class's HandleConnection still exist; in the base
    // destructor both would already be gone.
    ~EchoService() override { Stop(); }

    void HandleConnection(JobSlot& slot) override {
        ++jobs;
        ++active;
        int fd = slot.socket.load();
        char buffer[256];
        // A slot without a socket has a negative descriptor and skips the loop.
        while (fd >= 0 && IsRunning() && slot.Alive()) {
            pollfd entry{fd, POLLIN, 0};
            // The short timeout brings the loop back to its condition about every 20 ms even when
            // the client is silent. A blocking recv would not notice that the service has stopped.
            int ready = poll(&entry, 1, 20);
            if (ready < 0) break;
            if (ready == 0) continue;
            ssize_t n = recv(fd, buffer, sizeof buffer, 0);
            // Zero bytes means the client has closed. MSG_NOSIGNAL turns a send to a departed
            // client into an error instead of a SIGPIPE that would end the test program.
            if (n <= 0 || send(fd, buffer, static_cast<size_t>(n), MSG_NOSIGNAL) != n) break;
        }
        // The loop is left by its condition or by break, never by return, so the count always
        // comes down again.
        --active;
    }

    std::atomic<int> jobs{0};
    std::atomic<int> active{0};
};

// Tries the predicate at once and then every 5 ms until it holds or the limit has passed. Use it
// for what another thread brings about, where a direct check would depend on timing.
template <class Predicate>
bool Eventually(Predicate predicate, std::chrono::milliseconds limit = 3s) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (!predicate()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

class ListeningServiceTest : public testing::Test {
protected:
    void SetUp() override { pool.Start(); }
    // The service goes first, while the pool its jobs run on is still working.
    void TearDown() override {
        service.Stop();
        pool.Stop();
    }
    // Declared before the service, so it is destroyed after it and the service's pointer to it
    // stays valid.
    WorkerPool pool;
    EchoService service{&pool};
};

TEST_F(ListeningServiceTest, ServesClientsAndStopsPromptly) {
    int port = FreePort();
    ASSERT_TRUE(service.Start(port));
    EXPECT_TRUE(service.Start(port)) << "already running";
    EXPECT_EQ(service.Port(), port);
    int a = ConnectLoopback(port);
    int b = ConnectLoopback(port);
    EXPECT_TRUE(Echoes(a));
    EXPECT_TRUE(Echoes(b));

    EXPECT_TRUE(service.Stop());
    EXPECT_EQ(service.ListenSocket(), -1);
    EXPECT_EQ(service.Port(), port) << "Stop keeps the port";
    EXPECT_EQ(ConnectLoopback(port), -1);
    // The clients are still open here, so it is the cleared flag and not a closed connection that
    // ends the handlers.
    EXPECT_TRUE(Eventually([&] { return service.active == 0; })) << "handlers see running cleared";
    close(a);
    close(b);
    EXPECT_TRUE(service.Stop());
}

TEST_F(ListeningServiceTest, PortTakenByAnotherSocketFailsTheStart) {
    int port = 0;
    // The port goes in as 0 and comes back as the one the holder listens on.
    int holder = ListenLoopback(port);
    ASSERT_GE(holder, 0);
    EXPECT_FALSE(service.Start(port));
    EXPECT_FALSE(service.IsRunning());
    EXPECT_EQ(service.ListenSocket(), -1);
    close(holder);
    EXPECT_TRUE(service.Start(port)) << "the same port once it is free";
}

TEST_F(ListeningServiceTest, RebindOnTheSamePortChangesNothing) {
    int port = FreePort();
    ASSERT_TRUE(service.Start(port));
    // The inode identifies the socket itself. A descriptor number would not do, since a new socket
    // can get the number of one just closed.
    ino_t listener = SocketInode(service.ListenSocket());
    int client = ConnectLoopback(port);
    ASSERT_TRUE(Echoes(client));

    EXPECT_TRUE(service.Rebind(port));
    EXPECT_EQ(SocketInode(service.ListenSocket()), listener) << "the same socket, not a new one";
    EXPECT_TRUE(Echoes(client));
    int next = ConnectLoopback(port);
    EXPECT_TRUE(Echoes(next));
    // One job for each of the two connections; the rebind added none.
    EXPECT_EQ(service.jobs, 2);
    close(client);
    close(next);
}

TEST_F(ListeningServiceTest, RebindToANewPortClosesOnlyTheListener) {
    int oldPort = FreePort();
    ASSERT_TRUE(service.Start(oldPort));
    int client = ConnectLoopback(oldPort);
    ASSERT_TRUE(Echoes(client));

    int newPort = FreePort();
    ASSERT_TRUE(service.Rebind(newPort));
    EXPECT_EQ(service.Port(), newPort);
    EXPECT_EQ(ConnectLoopback(oldPort), -1) << "the old port no longer listens";
    EXPECT_TRUE(Echoes(client)) << "the running connection is left alone";
    int fresh = ConnectLoopback(newPort);
    EXPECT_TRUE(Echoes(fresh));
    close(client);
    close(fresh);
}

TEST_F(ListeningServiceTest, RebindOfAStoppedServiceStartsItOnTheSamePort) {
    int port = FreePort();
    ASSERT_TRUE(service.Start(port));
    service.Stop();
    // Stop keeps the port number, so Rebind must look at whether the service runs and not just
    // compare ports.
    ASSERT_TRUE(service.Rebind(port));
    int client = ConnectLoopback(port);
    EXPECT_TRUE(Echoes(client));
    close(client);
}

// The workers accept for every service: while connections of two services stay open beyond
// the first ten workers, each service still gets a worker to accept its next client.
TEST_F(ListeningServiceTest, TwoServicesWithLongConnectionsAreBothServedAsThePoolGrows) {
    EchoService other(&pool);
    int port = FreePort();
    int otherPort = FreePort();
    ASSERT_TRUE(service.Start(port));
    ASSERT_TRUE(other.Start(otherPort));
    std::vector<int> clients;
    for (int i = 0; i < 40; ++i) {
        // Odd connections go to the other service, so each gets twenty. The echo shows that a
        // handler has the connection before the next one is opened.
        int fd = ConnectLoopback(i % 2 ? otherPort : port);
        EXPECT_TRUE(Echoes(fd)) << "connection " << i;
        clients.push_back(fd);
    }
    EXPECT_EQ(service.active + other.active, 40);
    // Each open connection holds a worker for as long as its handler runs.
    EXPECT_GE(pool.ThreadCount(), 40);
    for (int fd : clients) close(fd);
    EXPECT_TRUE(Eventually([&] { return service.active + other.active == 0; }));
    other.Stop();
}

// Holds each connection until its client closes it.
class HoldService : public ListeningService {
public:
    using ListeningService::ListeningService;
    ~HoldService() override { Stop(); }
    void HandleConnection(JobSlot& slot) override {
        ++started;
        int fd = slot.socket.load();
        char byte;
        while (IsRunning() && slot.Alive()) {
            pollfd entry{fd, POLLIN, 0};
            // The client sends nothing, so an event means it has closed. The timeout lets the loop
            // check the flag and the slot.
            if (poll(&entry, 1, 200) != 0) break;
        }
        (void)recv(fd, &byte, 1, MSG_DONTWAIT);
    }
    std::atomic<int> started{0};
};

// With every one of the 1503 slots busy, a new client waits in the backlog and is served as
// soon as one job ends.
TEST_F(ListeningServiceTest, FullPoolKeepsTheNextClientWaitingUntilAJobEnds) {
    HoldService hold(&pool);
    int port = FreePort();
    ASSERT_TRUE(hold.Start(port));
    std::vector<int> clients;
    // Both ends of each connection live in this process, so the test needs a descriptor limit
    // above twice kMaxSlots.
    for (int i = 0; i < kMaxSlots; ++i) {
        int fd = ConnectLoopback(port);
        ASSERT_GE(fd, 0) << "connection " << i;
        clients.push_back(fd);
    }
    ASSERT_TRUE(Eventually([&] { return hold.started == kMaxSlots; }, 20s)) << hold.started;
    EXPECT_EQ(pool.ThreadCount(), kMaxSlots);

    // The kernel completes the handshake for a listening socket, so connect succeeds before any
    // worker accepts.
    int waiting = ConnectLoopback(port);
    ASSERT_GE(waiting, 0) << "taken into the backlog, not refused";
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(hold.started, kMaxSlots) << "no slot for it yet";
    close(clients.back());
    clients.pop_back();
    // The counter adds up starts and never goes down, so the waiting client shows as one more than
    // kMaxSlots.
    EXPECT_TRUE(Eventually([&] { return hold.started == kMaxSlots + 1; }, 15s)) << "served once a job ended";

    for (int fd : clients) close(fd);
    close(waiting);
    hold.Stop();
}

TEST_F(ListeningServiceTest, FailedRebindStopsTheServiceAndALaterRebindBindsAgain) {
    int port = FreePort();
    ASSERT_TRUE(service.Start(port));
    int busy = 0;
    int holder = ListenLoopback(busy);
    ASSERT_GE(holder, 0);

    // A failed move does not fall back to the old listener: the service ends up with no socket at
    // all.
    EXPECT_FALSE(service.Rebind(busy));
    EXPECT_FALSE(service.IsRunning()) << "no socket, so not running";
    EXPECT_EQ(service.ListenSocket(), -1);
    EXPECT_EQ(service.Port(), port) << "the port of the last successful bind";

    ASSERT_TRUE(service.Rebind(port)) << "back to the old port";
    EXPECT_TRUE(service.IsRunning());
    EXPECT_GE(service.ListenSocket(), 0);
    int client = ConnectLoopback(port);
    EXPECT_TRUE(Echoes(client)) << "the old port is served again";
    close(client);
    close(holder);
}

// A background loop that ends only when it sees IsRunning false, counting the copies alive.
class LoopService : public ListeningService {
public:
    using ListeningService::ListeningService;
    ~LoopService() override { Stop(); }
    void HandleConnection(JobSlot&) override {
        ++active;
        while (IsRunning()) std::this_thread::sleep_for(20ms);
        --active;
    }
    std::atomic<int> active{0};
};

TEST_F(ListeningServiceTest, PortZeroStartedRightAfterStopRunsOneLoop) {
    LoopService loop(&pool);
    ASSERT_TRUE(loop.Start(0));
    ASSERT_TRUE(Eventually([&] { return loop.active == 1; }));
    loop.Stop();
    // The loop sleeps 20 ms between looks at the flag, so a quick restart could set it again
    // before the old loop has seen it cleared. Two loops would then run side by side.
    ASSERT_TRUE(loop.Start(0)) << "before the old loop has looked at its flag";
    // Allows for both loops being counted for a moment. The wait that follows is ten times the
    // loop's sleep, enough for the old one to leave.
    ASSERT_TRUE(Eventually([&] { return loop.active >= 1; }));
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(loop.active, 1) << "the loop of the earlier start has ended";
    loop.Stop();
    EXPECT_TRUE(Eventually([&] { return loop.active == 0; }));
}

TEST_F(ListeningServiceTest, PortZeroRunsOneBackgroundJobUntilStopped) {
    ASSERT_TRUE(service.Start(0));
    EXPECT_TRUE(service.Start(0));
    ASSERT_TRUE(Eventually([&] { return service.jobs >= 1; }));
    // Gives a wrongly posted second job time to show up.
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(service.jobs, 1) << "a second Start posts no second job";
    EXPECT_EQ(service.ListenSocket(), -1);
    service.Stop();
    EXPECT_TRUE(Eventually([&] { return service.active == 0; }));
}

TEST_F(ListeningServiceTest, PortZeroOnAStoppedPoolFailsAndCanBeRetried) {
    pool.Stop();
    EXPECT_FALSE(service.Start(0));
    // The flag must be cleared after the failure: Start returns true for a running service, so a
    // retry would seem to succeed without posting the job.
    EXPECT_FALSE(service.IsRunning());
    pool.Start();
    EXPECT_TRUE(service.Start(0));
}

}  // namespace
