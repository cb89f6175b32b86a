// The pool's slot order, growth, full-pool wait and kill, on a pool of the test's own.
#include "runtime/worker_pool.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <set>

#include "runtime/listening_service.h"
#include "support/test_support.h"

namespace {

using namespace std::chrono_literals;
using testing_support::SocketPair;

// A service whose jobs block until the test lets them go (or their slot is no longer alive).
class BlockingService : public ListeningService {
public:
    explicit BlockingService(WorkerPool* pool) : ListeningService(pool) { running.store(1); }
    ~BlockingService() override {
        ReleaseAll();
        Stop();
    }

    void HandleConnection(JobSlot& slot) override {
        std::unique_lock<std::mutex> lock(mutex_);
        ++started_;
        changed_.notify_all();
        while (slot.Alive() && !all_ && !released_.count(slot.clientAddress.sin_port)) {
            changed_.wait_for(lock, 20ms);
        }
        ++ended_;
        changed_.notify_all();
    }

    // Lets the job whose client address carries tag go.
    void Release(int tag) {
        std::lock_guard<std::mutex> guard(mutex_);
        released_.insert(static_cast<in_port_t>(tag));
        changed_.notify_all();
    }
    void ReleaseAll() {
        std::lock_guard<std::mutex> guard(mutex_);
        all_ = true;
        changed_.notify_all();
    }
    bool WaitStarted(int count) {
        return WaitFor([&] { return started_ >= count; });
    }
    bool WaitEnded(int count) {
        return WaitFor([&] { return ended_ >= count; });
    }

private:
    template <class Predicate>
    bool WaitFor(Predicate predicate) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, 10s, predicate);
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::set<in_port_t> released_;
    bool all_ = false;
    int started_ = 0;
    int ended_ = 0;
};

// A job whose client address is tagged (the tag in the port field) so the test can name it.
JobSlot TaggedJob(ListeningService* service, int tag, uint32_t ip = 0x0100007f, int socket = -1) {
    JobSlot job;
    job.service = service;
    job.socket.store(socket);
    job.clientAddress.sin_family = AF_INET;
    job.clientAddress.sin_port = static_cast<in_port_t>(tag);
    job.clientAddress.sin_addr.s_addr = ip;
    return job;
}

class WorkerPoolTest : public testing::Test {
protected:
    void SetUp() override { pool.Start(); }
    void TearDown() override {
        service.ReleaseAll();
        pool.Stop();
    }
    WorkerPool pool;
    BlockingService service{&pool};
};

TEST_F(WorkerPoolTest, EleventhJobGrowsThePoolByTenAndTakesSlotTen) {
    EXPECT_EQ(pool.ThreadCount(), 10);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(pool.PostJob(TaggedJob(&service, i)), i);
    ASSERT_TRUE(service.WaitStarted(10));
    EXPECT_EQ(pool.ThreadCount(), 10);

    EXPECT_EQ(pool.PostJob(TaggedJob(&service, 10)), 10);
    EXPECT_EQ(pool.ThreadCount(), 20);
    ASSERT_TRUE(service.WaitStarted(11));

    // A freed low slot is taken before the grown ones; the pool never shrinks.
    service.Release(3);
    ASSERT_TRUE(service.WaitEnded(1));
    for (int i = 0; i < 100 && pool.SlotState(3) != kSlotFree; ++i) std::this_thread::sleep_for(5ms);
    EXPECT_EQ(pool.PostJob(TaggedJob(&service, 11)), 3);
    EXPECT_EQ(pool.PostJob(TaggedJob(&service, 12)), 11);
    EXPECT_EQ(pool.ThreadCount(), 20);
}

TEST_F(WorkerPoolTest, FullPoolMakesTheNextJobWaitUntilOneEnds) {
    for (int i = 0; i < kMaxSlots; ++i) ASSERT_EQ(pool.PostJob(TaggedJob(&service, i + 1)), i);
    EXPECT_EQ(pool.ThreadCount(), kMaxSlots);
    ASSERT_TRUE(service.WaitStarted(kMaxSlots));

    auto waiting = std::async(std::launch::async, [&] { return pool.PostJob(TaggedJob(&service, 60000)); });
    EXPECT_EQ(waiting.wait_for(300ms), std::future_status::timeout)
        << "a full pool must not refuse or overwrite";

    service.Release(701);  // the job in slot 700
    ASSERT_EQ(waiting.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(waiting.get(), 700);
    EXPECT_EQ(pool.ThreadCount(), kMaxSlots);
}

TEST_F(WorkerPoolTest, PostJobOnAStoppedPoolGivesMinusOne) {
    pool.Stop();
    EXPECT_EQ(pool.PostJob(TaggedJob(&service, 1)), -1);
}

TEST_F(WorkerPoolTest, KillEndsOnlyTheLowestLiveSlotOfTheClient) {
    // Slots 0 and 2 belong to the same client (all 16 address bytes equal), slot 1 to another.
    SocketPair first, other, second;
    ASSERT_EQ(pool.PostJob(TaggedJob(&service, 7, 0x0100007f, first.accepted)), 0);
    ASSERT_EQ(pool.PostJob(TaggedJob(&service, 7, 0x0200007f, other.accepted)), 1);
    ASSERT_EQ(pool.PostJob(TaggedJob(&service, 7, 0x0100007f, second.accepted)), 2);
    first.accepted = other.accepted = second.accepted = -1;  // the pool closes them now
    ASSERT_TRUE(service.WaitStarted(3));

    pool.KillByClientAddress(TaggedJob(nullptr, 7, 0x0100007f).clientAddress);
    ASSERT_TRUE(service.WaitEnded(1));
    // The killed client sees its connection end; the other jobs go on.
    char byte;
    pollfd peer{first.connected, POLLIN, 0};
    ASSERT_EQ(poll(&peer, 1, 2000), 1);
    EXPECT_EQ(recv(first.connected, &byte, 1, 0), 0);
    EXPECT_EQ(pool.SlotState(1), kSlotRunning);
    EXPECT_EQ(pool.SlotState(2), kSlotRunning);

    // Slot 0 is free again (its stale address must not absorb the next kill): slot 2 is next.
    for (int i = 0; i < 100 && pool.SlotState(0) != kSlotFree; ++i) std::this_thread::sleep_for(5ms);
    pool.KillByClientAddress(TaggedJob(nullptr, 7, 0x0100007f).clientAddress);
    ASSERT_TRUE(service.WaitEnded(2));
    EXPECT_EQ(pool.SlotState(1), kSlotRunning);
}

TEST_F(WorkerPoolTest, StopEndsEveryJobAndClosesItsSocket) {
    SocketPair pair;
    ASSERT_GE(pool.PostJob(TaggedJob(&service, 1, 0x0100007f, pair.accepted)), 0);
    pair.accepted = -1;
    ASSERT_TRUE(service.WaitStarted(1));
    pool.Stop();  // the handler sees its slot no longer alive
    EXPECT_FALSE(pool.IsRunning());
    char byte;
    pollfd peer{pair.connected, POLLIN, 0};
    ASSERT_EQ(poll(&peer, 1, 2000), 1);
    EXPECT_EQ(recv(pair.connected, &byte, 1, 0), 0);

    // A restarted pool begins again with ten workers.
    pool.Start();
    EXPECT_EQ(pool.ThreadCount(), 10);
    EXPECT_EQ(pool.PostJob(TaggedJob(&service, 2)), 0);
}

}  // namespace
