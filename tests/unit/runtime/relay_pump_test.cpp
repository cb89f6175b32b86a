/*
 * Runs RelayPump between real sockets and checks what arrives, what the traffic hook sees and
 * which result ends the relay. The fixture owns a socket pair per side and pumps between the
 * accepted ends on its own thread, while the test plays origin and client on the connected ends.
 * Hooks and the inspection query are process-wide function pointers, so they report through
 * globals and are reset after use. A closed peer or the idle time-out gives 0, a killed slot or a
 * stopped service 16. ResultWithin collects that result and joins the thread; TearDown kills and
 * joins a relay still running.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "config/runtime_mirrors.h"
#include "runtime/listening_service.h"
#include "runtime/traffic_hook.h"
#include "support/test_support.h"

namespace {

using namespace std::chrono_literals;
using testing_support::SocketPair;

// Has no listener and no pool behind it: the tests call RelayPump directly and set running by
// hand, since the pump goes on only while its service runs.
class RelayService : public ListeningService {
  public:
    RelayService() { running = 1; }
    ~RelayService() override { running = 0; }
    void HandleConnection(JobSlot&) override {}
    void SetRunning(bool on) { running = on ? 1 : 0; }
};

// One block as a hook saw it. RecordingHook fills in all three fields; BlockHook is interested in
// sizes and leaves forwardedAlready false.
struct HookCall {
    int count;
    int direction;
    bool forwardedAlready;  // the block's destination had it before the hook ran
};

// The hook is a plain function pointer, so what it sees goes through globals.
std::mutex hookLock;
std::vector<HookCall> hookCalls;
// Direction 1 is the download, from origin to client, and 0 the upload, so index 1 holds the
// client's end and index 0 the origin's.
int destinationOf[2] = {-1, -1};  // by direction: the peer that receives the block
std::atomic<long long> hookBytes[2];

// Gives the destination 30 ms to become readable before it returns. Had the pump forwarded the
// block first, the bytes would show up in that time. Returning 0 lets the block pass.
int RecordingHook(JobSlot&, int count, int direction) {
    pollfd entry{destinationOf[direction], POLLIN, 0};
    bool arrived = poll(&entry, 1, 30) > 0;
    std::lock_guard<std::mutex> guard(hookLock);
    hookCalls.push_back({count, direction, arrived});
    return 0;
}

int CountingHook(JobSlot&, int count, int direction) {
    hookBytes[direction] += count;
    return 0;
}

// A failed assertion leaves only this function, not the test that called it, so the caller runs on
// with the failure recorded.
void Put(int fd, const std::string& bytes) {
    ASSERT_EQ(send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
}

// Collects a stream that may arrive in pieces. Each wait lasts at most 3 s, and on a time-out, end
// of stream or error the result is simply shorter than count, which the caller's comparison then
// shows.
std::string Take(int fd, std::size_t count) {
    std::string got(count, '\0');
    std::size_t have = 0;
    while (have < count) {
        pollfd entry{fd, POLLIN, 0};
        if (poll(&entry, 1, 3000) <= 0) break;
        ssize_t n = recv(fd, got.data() + have, count - have, 0);
        if (n <= 0) break;
        have += static_cast<std::size_t>(n);
    }
    got.resize(have);
    return got;
}

// origin <-> first (server side) | relay | second (client side) <-> client
class RelayPumpTest : public ::testing::Test {
  public:
    void SetUp() override {
        // As in the worker pool, where every relay runs: only then does the relay splice.
        signal(SIGPIPE, SIG_IGN);
        // The idle time-out is a process-wide setting, so the old value is kept and put back in
        // TearDown.
        savedIdle_ = IdleTimeoutSeconds();
        // The slot is prepared by hand, as no pool hands it out: the pump needs it running and
        // tied to a service.
        slot.state = kSlotRunning;
        slot.service = &service;
    }
    void TearDown() override {
        // Still joinable means that no result was collected. The kill comes before the join,
        // because a relay without an idle time-out might never end by itself, and destroying a
        // joinable thread would terminate the process.
        if (relay_.joinable()) {
            slot.state = kSlotKilled;
            relay_.join();
        }
        // Cleared after the join, so no relay of this test can still call the hook.
        TrafficHook.store(nullptr);
        SetIdleTimeoutSeconds(savedIdle_);
    }
    int origin() const { return server.connected; }
    int client() const { return clientSide.connected; }

    // Hook, inspection query and idle time-out should be set before this call when they are to
    // hold from the first block.
    void StartRelay() {
        started_ = std::chrono::steady_clock::now();
        relay_ = std::thread([this] {
            result_ = service.RelayPump(slot, server.accepted, clientSide.accepted);
            // Written after result_, so seeing a result does not yet mean that this time is set;
            // the join in ResultWithin makes it readable.
            ended_ = std::chrono::steady_clock::now();
        });
    }
    // The relay's result once it has ended (waiting up to limit), or -1.
    int ResultWithin(std::chrono::milliseconds limit) {
        auto end = std::chrono::steady_clock::now() + limit;
        while (result_.load() == -1 && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(10ms);
        // Joining makes a result a one-time affair: after anything but -1 has been returned,
        // another call for the same relay would join again and throw. After -1 the call may be
        // repeated.
        if (result_.load() != -1) relay_.join();
        return result_.load();
    }
    // Meaningful only once ResultWithin has returned a result.
    int64_t RanMs() const {
        return std::chrono::duration_cast<std::chrono::milliseconds>(ended_ - started_).count();
    }

    RelayService service;
    JobSlot slot;
    SocketPair server;
    SocketPair clientSide;

  private:
    int savedIdle_ = 60;
    std::thread relay_;
    std::atomic<int> result_{-1};
    std::chrono::steady_clock::time_point started_, ended_;
};

TEST_F(RelayPumpTest, HookSeesEachBlockBeforeItIsForwarded) {
    {
        std::lock_guard<std::mutex> guard(hookLock);
        hookCalls.clear();
    }
    // Filled before the relay starts, because the hook reads these on the relay's thread without a
    // lock.
    destinationOf[1] = client();
    destinationOf[0] = origin();
    TrafficHook.store(&RecordingHook);
    StartRelay();

    Put(origin(), "download");
    // Waiting for the download before sending the upload fixes the order of the two recorded
    // calls.
    EXPECT_EQ(Take(client(), 8), "download");
    Put(client(), "up!");
    EXPECT_EQ(Take(origin(), 3), "up!");

    close(server.connected);
    // The number may be given to another descriptor after the close, so the pair must not keep it.
    server.connected = -1;
    EXPECT_EQ(ResultWithin(3s), 0);
    std::lock_guard<std::mutex> guard(hookLock);
    ASSERT_EQ(hookCalls.size(), 2u);
    EXPECT_EQ(hookCalls[0].count, 8);
    EXPECT_EQ(hookCalls[0].direction, 1);
    EXPECT_FALSE(hookCalls[0].forwardedAlready);
    EXPECT_EQ(hookCalls[1].count, 3);
    EXPECT_EQ(hookCalls[1].direction, 0);
    EXPECT_FALSE(hookCalls[1].forwardedAlready);
}

// Denies inspection for both directions, which allows the pump to splice although a hook is
// installed.
bool NeverInspected(const JobSlot&, int) { return false; }

// Pipes this process holds open (the relay splices through pipes of its own).
int OpenPipes() {
    // Counts descriptors, so a pipe with both ends open adds 2.
    int pipes = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        // A descriptor can vanish between listing and reading its link; the error is then
        // swallowed and the empty path does not match.
        std::error_code ignored;
        if (std::filesystem::read_symlink(entry.path(), ignored).string().rfind("pipe:", 0) == 0) ++pipes;
    }
    return pipes;
}

// Copied in paced blocks or spliced when nothing inspects the connection.
class RelayBulk : public RelayPumpTest, public ::testing::WithParamInterface<bool> {
  protected:
    void TearDown() override {
        // The base class joins the relay first, so the query is withdrawn only when nobody asks it
        // any more.
        RelayPumpTest::TearDown();
        TrafficInspected.store(nullptr);
    }
};

// Sends 16 MiB each way at the same time, once through copied blocks and once through splice, and
// compares every byte.
TEST_P(RelayBulk, TrafficBothWaysArrivesIntactAndIsCounted) {
    const bool inspected = GetParam();
    hookBytes[0] = 0;
    hookBytes[1] = 0;
    TrafficHook.store(&CountingHook);
    // Without a query the installed hook counts as inspecting, so null selects the copying path.
    TrafficInspected.store(inspected ? nullptr : &NeverInspected);
    const int pipesBefore = OpenPipes();
    StartRelay();
    const std::size_t kSize = 16u << 20;
    auto pattern = [](std::size_t i, int seed) {
        // The i / 977 term breaks the 256-byte period of i * 131, so lost, repeated or swapped
        // blocks show up. With seed 1, byte 0 is 1 and byte 1024 is 2, although both would be 1
        // without it. Different seeds keep the two directions apart.
        return static_cast<char>((i * 131 + i / 977 + seed) & 0xff);
    };
    auto pump = [&](int from, int to, int seed, bool& intact) {
        // Writing needs a thread of its own: 16 MiB do not fit in the socket buffers, so a sender
        // without a concurrent reader would block.
        std::thread writer([&] {
            // The odd length, like the 50000-byte reads, keeps the test's boundaries from lining
            // up with the relay's blocks.
            std::string block(65536 + 13, '\0');
            for (std::size_t at = 0; at < kSize;) {
                std::size_t n = std::min(block.size(), kSize - at);
                for (std::size_t i = 0; i < n; ++i) block[i] = pattern(at + i, seed);
                ssize_t sent = send(from, block.data(), n, MSG_NOSIGNAL);
                if (sent <= 0) return;
                // A send may take only part of the block; the next round rebuilds the pattern from
                // the new offset.
                at += static_cast<std::size_t>(sent);
            }
        });
        intact = true;
        char chunk[50000];
        std::size_t got = 0;
        while (got < kSize) {
            ssize_t n = recv(to, chunk, sizeof chunk, 0);
            if (n <= 0) break;
            for (ssize_t i = 0; i < n; ++i) intact = intact && chunk[i] == pattern(got + i, seed);
            got += static_cast<std::size_t>(n);
        }
        intact = intact && got == kSize;
        writer.join();
    };
    bool down = false, up = false;
    std::thread downstream([&] { pump(origin(), client(), 1, down); });
    std::thread upstream([&] { pump(client(), origin(), 2, up); });
    downstream.join();
    upstream.join();
    EXPECT_TRUE(down);
    EXPECT_TRUE(up);
    // The hook must account for the full amount in both modes, so spliced bytes are counted as
    // well.
    EXPECT_EQ(hookBytes[1].load(), static_cast<long long>(kSize));
    EXPECT_EQ(hookBytes[0].load(), static_cast<long long>(kSize));
    if (!inspected) {
        // One pipe per direction with two ends each gives 4 more descriptors.
        EXPECT_EQ(OpenPipes(), pipesBefore + 4) << "both directions splice";
        // After this silence the pipes must be gone while the relay itself runs on; the kill below
        // still has to end it.
        std::this_thread::sleep_for(1500ms);
        EXPECT_EQ(OpenPipes(), pipesBefore) << "an idle relay gives its pipes back";
    }
    // The relay leaves the sockets as blocking as it found them.
    slot.state = kSlotKilled;
    EXPECT_EQ(ResultWithin(3s), 16);
    // Checked only after the relay has ended, since it may switch the sockets' mode while it runs.
    EXPECT_EQ(fcntl(server.accepted, F_GETFL) & O_NONBLOCK, 0);
    EXPECT_EQ(fcntl(clientSide.accepted, F_GETFL) & O_NONBLOCK, 0);
}

INSTANTIATE_TEST_SUITE_P(By, RelayBulk, ::testing::Values(true, false),
                         [](const auto& info) { return std::string(info.param ? "Inspected" : "Spliced"); });

// The block size follows what inspects each direction, from the first block on: the nominal
// 4096 bytes where the hook paces, larger blocks (at most 64 KiB) where nothing looks.
std::atomic<bool> pacedDirection[2];
// The table is atomic because a test may change it while the relay's thread is asking.
bool PacedByTable(const JobSlot&, int direction) { return pacedDirection[direction & 1].load(); }

std::vector<HookCall> blockCalls;
int BlockHook(JobSlot&, int count, int direction) {
    std::lock_guard<std::mutex> guard(hookLock);
    blockCalls.push_back({count, direction, false});
    return 0;
}

// Sends size bytes each way at once through the relay and gives the largest block that the
// hook saw per direction.
void MoveBothWays(RelayPumpTest& t, std::size_t size, int largest[2]) {
    {
        std::lock_guard<std::mutex> guard(hookLock);
        blockCalls.clear();
    }
    const std::string data(size, 'b');
    // A blocking send of the whole amount returns only when the last byte is queued, so both
    // senders run beside the two readers.
    std::thread down([&] { send(t.origin(), data.data(), data.size(), MSG_NOSIGNAL); });
    std::thread up([&] { send(t.client(), data.data(), data.size(), MSG_NOSIGNAL); });
    std::string gotUp;
    std::thread readUp([&] { gotUp = Take(t.origin(), size); });
    std::string gotDown = Take(t.client(), size);
    readUp.join();
    down.join();
    up.join();
    EXPECT_EQ(gotDown.size(), size);
    EXPECT_EQ(gotUp.size(), size);
    largest[0] = largest[1] = 0;
    // The hook runs before a block is forwarded, so once both sides have received everything, each
    // block is already in the list.
    std::lock_guard<std::mutex> guard(hookLock);
    for (const HookCall& call : blockCalls) {
        largest[call.direction] = std::max(largest[call.direction], call.count);
    }
}

// pacedUpload and pacedDownload feed the table for directions 0 and 1 and are also the expected
// outcome. In the case without a query the table is not consulted, and both are true because
// pacing is what an unasked hook stands for.
struct BlockCase {
    const char* name;
    bool query;  // whether the hook can be asked; without, an installed hook counts as pacing
    bool pacedUpload, pacedDownload;
};

class RelayBlockSize : public RelayPumpTest, public ::testing::WithParamInterface<BlockCase> {
  protected:
    void TearDown() override {
        RelayPumpTest::TearDown();
        TrafficInspected.store(nullptr);
    }
};

TEST_P(RelayBlockSize, ChosenFromTheStartByWhatInspectsEachDirection) {
    const BlockCase& c = GetParam();
    // Set before the relay starts: a single oversized first block would already break the limit
    // checked below.
    pacedDirection[0] = c.pacedUpload;
    pacedDirection[1] = c.pacedDownload;
    TrafficInspected.store(c.query ? &PacedByTable : nullptr);
    TrafficHook.store(&BlockHook);
    StartRelay();
    int largest[2];
    // 1 MiB is at least 256 blocks of 4096 bytes, enough for the larger size to appear where it is
    // allowed.
    MoveBothWays(*this, 1 << 20, largest);
    const bool paced[2] = {c.pacedUpload, c.pacedDownload};
    for (int direction = 0; direction < 2; ++direction) {
        SCOPED_TRACE(direction ? "download" : "upload");
        if (paced[direction]) {
            EXPECT_LE(largest[direction], 4096);
        } else {
            EXPECT_GT(largest[direction], 4096);
            EXPECT_LE(largest[direction], 64 * 1024);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, RelayBlockSize,
                         ::testing::Values(BlockCase{"NothingPaces", true, false, false},
                                           BlockCase{"BothPaced", true, true, true},
                                           BlockCase{"DownloadPaced", true, false, true},
                                           BlockCase{"UploadPaced", true, true, false},
                                           BlockCase{"HookWithoutQuery", false, true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(RelayDatagrams, ArePassedWholeEvenWhenPaced) {
    // Paced blocks are 4096 bytes, but a datagram cut to that would be lost in part.
    int server[2], client[2];
    // Unix datagram pairs keep message boundaries, so a cut datagram would show as a shorter one.
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0, server), 0);
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0, client), 0);
    TrafficHook.store(&BlockHook);  // a hook that cannot be asked counts as pacing
    RelayService service;
    JobSlot slot;
    slot.state = kSlotRunning;
    slot.service = &service;
    std::thread relay([&] { service.RelayPump(slot, server[0], client[0]); });
    // Both sizes exceed 4096 and stay under 64 KiB. Cut to a paced block, the first would lose
    // 5904 of its 10000 bytes.
    for (std::size_t size : {std::size_t{10000}, std::size_t{60000}}) {
        const std::string datagram(size, 'd');
        ASSERT_EQ(send(server[1], datagram.data(), size, 0), static_cast<ssize_t>(size));
        // Larger than either datagram, so a short count can only come from the relay and not from
        // this buffer.
        std::string got(65536, '\0');
        pollfd entry{client[1], POLLIN, 0};
        ASSERT_EQ(poll(&entry, 1, 3000), 1);
        EXPECT_EQ(recv(client[1], got.data(), got.size(), 0), static_cast<ssize_t>(size));
    }
    slot.state = kSlotKilled;
    relay.join();
    TrafficHook.store(nullptr);
    for (int fd : {server[0], server[1], client[0], client[1]}) close(fd);
}

TEST_F(RelayPumpTest, ALimitAddedWhileTheRelayRunsTakesEffect) {
    pacedDirection[0] = pacedDirection[1] = false;
    TrafficInspected.store(&PacedByTable);
    TrafficHook.store(&BlockHook);
    StartRelay();
    int largest[2];
    MoveBothWays(*this, 1 << 20, largest);
    EXPECT_GT(largest[1], 4096);
    // From here on the answer differs for the download alone, on a relay that has already been
    // moving larger blocks.
    pacedDirection[1] = true;
    std::this_thread::sleep_for(1100ms);  // the relay asks again about once a second
    MoveBothWays(*this, 1 << 20, largest);
    EXPECT_LE(largest[1], 4096);
    // Needed here because the plain fixture's TearDown resets the hook but not the query.
    TrafficInspected.store(nullptr);
}

class RelayPeerClose : public RelayPumpTest, public ::testing::WithParamInterface<bool> {};

TEST_P(RelayPeerClose, EndsWithZero) {
    StartRelay();
    // Gives the relay time to settle into its wait, so the close reaches it while it is idle.
    std::this_thread::sleep_for(100ms);
    // A reference, so that the -1 below lands in the fixture's pair and not in a copy.
    int& closing = GetParam() ? server.connected : clientSide.connected;
    close(closing);
    closing = -1;
    EXPECT_EQ(ResultWithin(3s), 0);
}

INSTANTIATE_TEST_SUITE_P(Sides, RelayPeerClose, ::testing::Values(true, false),
                         [](const auto& info) { return std::string(info.param ? "Origin" : "Client"); });

// The parameter picks the way to end: true kills the slot, false stops the service.
class RelayEnd : public RelayPumpTest, public ::testing::WithParamInterface<bool> {
  protected:
    void End() {
        if (GetParam()) {
            slot.state = kSlotKilled;
        } else {
            service.SetRunning(false);
        }
    }
};

TEST_P(RelayEnd, IdleRelayEndsWith16WithinASecond) {
    // 0 switches the idle time-out off, which leaves End as the only thing that can finish the
    // relay.
    SetIdleTimeoutSeconds(0);
    StartRelay();
    std::this_thread::sleep_for(300ms);
    auto ended = std::chrono::steady_clock::now();
    End();
    EXPECT_EQ(ResultWithin(3s), 16);
    // One second for the relay to notice, plus slack for scheduling and the 10 ms polling of
    // ResultWithin.
    EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - ended)
                  .count(),
              1600);
}

TEST_P(RelayEnd, RelayStuckOnAClientThatDoesNotReadEndsWith16) {
    // The origin floods, the client reads nothing: the relay waits in its forwarding send.
    SetIdleTimeoutSeconds(0);
    StartRelay();
    std::atomic<bool> stop{false};
    std::thread flood([&] {
        std::string block(65536, 'f');
        while (!stop) {
            // Does not block, so the thread sees stop even when the buffers are full and the relay
            // no longer reads.
            if (send(origin(), block.data(), block.size(), MSG_NOSIGNAL | MSG_DONTWAIT) < 0) {
                std::this_thread::sleep_for(5ms);
            }
        }
    });
    // Long enough for the buffers towards the silent client to fill, so that the relay is stuck
    // when the end comes.
    std::this_thread::sleep_for(500ms);
    End();
    EXPECT_EQ(ResultWithin(3s), 16);
    stop = true;
    flood.join();
}

INSTANTIATE_TEST_SUITE_P(By, RelayEnd, ::testing::Values(true, false),
                         [](const auto& info) { return std::string(info.param ? "Kill" : "ServiceStop"); });

// An urgent byte from either side is relayed inline, in its place in the stream, and the relay
// still ends at its idle time-out, a kill or the service stop. A bulk stream before it makes
// the direction splice, and splice alone never passes the urgent mark.
struct UrgentRelayCase {
    const char* name;
    bool fromOrigin;
    int idleSeconds;
    std::function<void(RelayPumpTest&)> end;  // null: the idle time-out ends it
    int result;
    bool afterBulk = false;
};

class UrgentRelay : public RelayPumpTest, public ::testing::WithParamInterface<UrgentRelayCase> {
  protected:
    void TearDown() override {
        RelayPumpTest::TearDown();
        TrafficInspected.store(nullptr);
    }
};

TEST_P(UrgentRelay, ByteArrivesInlineAndTheRelayEnds) {
    const UrgentRelayCase& c = GetParam();
    SetIdleTimeoutSeconds(c.idleSeconds);
    if (c.afterBulk) TrafficInspected.store(&NeverInspected);
    StartRelay();
    int from = c.fromOrigin ? origin() : client();
    int to = c.fromOrigin ? client() : origin();
    if (c.afterBulk) {
        // 4 MiB exceed what can be relied on to fit in the buffers, hence the writer thread; with
        // nothing inspecting, this stream brings the direction into splicing before the urgent
        // byte is sent.
        const std::string bulk(4u << 20, 'b');
        std::thread writer([&] { Put(from, bulk); });
        EXPECT_EQ(Take(to, bulk.size()).size(), bulk.size());
        writer.join();
    }
    Put(from, "ab");
    // Lets "ab" go through first, so the urgent byte comes as an event of its own.
    std::this_thread::sleep_for(50ms);
    char urgent = '!';
    ASSERT_EQ(send(from, &urgent, 1, MSG_OOB | MSG_NOSIGNAL), 1);
    // Take reads the ordinary stream without MSG_OOB, so the byte has to arrive right behind "ab".
    EXPECT_EQ(Take(to, 3), "ab!");
    // Shows that the stream goes on after the urgent byte.
    Put(from, "cd");
    EXPECT_EQ(Take(to, 2), "cd");
    // An empty function is skipped: those cases have a 1 s idle limit and end with 0 by silence.
    if (c.end) c.end(*this);
    EXPECT_EQ(ResultWithin(5s), c.result);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UrgentRelay,
    ::testing::Values(UrgentRelayCase{"FromOriginIdle", true, 1, nullptr, 0},
                      UrgentRelayCase{"FromClientIdle", false, 1, nullptr, 0},
                      UrgentRelayCase{"FromClientKilled", false, 0,
                                      [](RelayPumpTest& t) { t.slot.state = kSlotKilled; }, 16},
                      UrgentRelayCase{"FromOriginServiceStop", true, 0,
                                      [](RelayPumpTest& t) { t.service.SetRunning(false); }, 16},
                      UrgentRelayCase{"FromOriginWhileSpliced", true, 1, nullptr, 0, true},
                      UrgentRelayCase{"FromClientWhileSpliced", false, 1, nullptr, 0, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(RelayPumpTest, SilenceEndsTheRelayOnlyWithAnIdleTimeOut) {
    SetIdleTimeoutSeconds(1);
    StartRelay();
    EXPECT_EQ(ResultWithin(5s), 0);
    // The lower bound rules out a relay that ended for some other reason before the limit of one
    // second.
    EXPECT_GE(RanMs(), 1000);
}

TEST_F(RelayPumpTest, WithoutIdleTimeOutASilentRelayRunsOn) {
    SetIdleTimeoutSeconds(0);
    StartRelay();
    // -1 means still running after 2.5 s. The thread has not been joined, so the result can be
    // asked for again below.
    EXPECT_EQ(ResultWithin(2500ms), -1);
    slot.state = kSlotKilled;
    EXPECT_EQ(ResultWithin(3s), 16);
}

TEST_F(RelayPumpTest, TrafficKeepsAnIdleLimitedRelayAlive) {
    SetIdleTimeoutSeconds(1);
    StartRelay();
    for (int i = 0; i < 5; ++i) {
        // Each gap of 400 ms is below the 1 s limit, while five of them add up to twice that
        // limit.
        std::this_thread::sleep_for(400ms);
        Put(client(), "k");
        EXPECT_EQ(Take(origin(), 1), "k");
    }
    // With a limit of 0 this only looks at the result and does not wait.
    EXPECT_EQ(ResultWithin(0ms), -1);  // 2 s of relay, never 1 s of silence
    // Once the traffic stops, the same relay must still end by its idle time-out.
    EXPECT_EQ(ResultWithin(5s), 0);
}

}  // namespace
