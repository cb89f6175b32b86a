// The process-wide pool of job slots. Worker i sleeps on its own condition variable until a
// job lands in slot i, runs the job's handler without the lock, then frees the slot.
#include "runtime/worker_pool.h"

#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <new>
#include <system_error>

#include "runtime/listening_service.h"

namespace {

// Idle workers and waiting posters wake at least this often to look at the running flag,
// even though Stop and ReleaseSlot notify them.
constexpr auto kRecheck = std::chrono::seconds(1);
// How long Stop waits for the workers to end their jobs.
constexpr auto kStopWait = std::chrono::milliseconds(2000);
// After a job a worker watches its slot this long before it sleeps: a client that connects
// again at once is then served without the wake-up of a sleeping thread.
constexpr auto kSpinAfterJob = std::chrono::microseconds(50);

// Returns when a job lands in slot, the pool stops or kSpinAfterJob has passed; reads only atomics.
void AwaitJobBriefly(const JobSlot& slot, const std::atomic<int>& running) {
    const auto until = std::chrono::steady_clock::now() + kSpinAfterJob;
    do {
        for (int i = 0; i < 64; ++i) {
            if (slot.state.load(std::memory_order_acquire) != kSlotFree) return;
#if defined(__x86_64__) || defined(__i386__)
            __builtin_ia32_pause();
#endif
        }
        if (running.load(std::memory_order_relaxed) == 0) return;
    } while (std::chrono::steady_clock::now() < until);
}

}  // namespace

struct WorkerPool::Worker {
    std::thread thread;
    // Signalled (under the pool lock) when a job is put into this worker's slot or the pool stops.
    std::condition_variable wake;
    // Both guarded by the pool lock.
    bool finished = false;
    bool leftBehind = false;
};

WorkerPool::WorkerPool() = default;

WorkerPool::~WorkerPool() {
    Stop();
    // Only pools other than Instance() are destroyed; a worker still inside a handler uses
    // this object, so it must end first.
    std::unique_lock<std::mutex> lock(lock_);
    while (!std::all_of(leftBehind_.begin(), leftBehind_.end(), [](const auto& w) { return w->finished; })) {
        workerEnded_.wait_for(lock, kRecheck);
    }
}

WorkerPool& WorkerPool::Instance() {
    // Never destroyed: a worker that outlived Stop (see there) may still use the pool at exit.
    alignas(WorkerPool) static unsigned char storage[sizeof(WorkerPool)];
    static WorkerPool* pool = ::new (storage) WorkerPool();
    return *pool;
}

bool WorkerPool::Start() {
    // A peer that closes early must cost a failed send, never the process.
    ::signal(SIGPIPE, SIG_IGN);
    std::lock_guard<std::mutex> guard(lock_);
    if (running_.load()) return true;
    running_.store(1);
    for (int i = 0; i < kMaxSlots; ++i) {
        if (!held_[i]) slots_[i].state.store(kSlotFree);
    }
    threadCount_ = 0;
    threadCount_ = StartWorkers(0, kPoolGrowth);
    return true;
}

int WorkerPool::StartWorkers(int from, int to) {
    int created = 0;
    for (int i = from; i < to; ++i) {
        if (!workers_[i]) workers_[i] = std::make_unique<Worker>();
        Worker* worker = workers_[i].get();
        worker->finished = false;
        try {
            worker->thread = std::thread(&WorkerPool::WorkerLoop, this, i, worker);
        } catch (const std::system_error& error) {
            // Only slots with a worker are handed out, so the pool simply stays smaller.
            std::fprintf(stderr, "worker pool: cannot start worker %d: %s\n", i, error.what());
            break;
        }
        ++created;
    }
    return created;
}

void WorkerPool::WorkerLoop(int index, Worker* self) {
    JobSlot& slot = slots_[index];
    std::unique_lock<std::mutex> lock(lock_);
    bool justFreed = false;
    while (running_.load() && !self->leftBehind) {
        int32_t state = slot.state.load();
        if (state == kSlotFree) {
            if (justFreed) {
                // Watched without the lock, so the poster is not held; the state is read again
                // under the lock before anything else.
                justFreed = false;
                lock.unlock();
                AwaitJobBriefly(slot, running_);
                lock.lock();
                continue;
            }
            self->wake.wait_for(lock, kRecheck);
            continue;
        }
        // A job killed before it began is freed without running its handler.
        int fd = -1;
        if (state == kSlotRunning && slot.service) {
            ListeningService* service = slot.service;
            lock.unlock();
            service->HandleConnection(slot);
            lock.lock();
            // Taken under the lock, where a kill may be shutting it down.
            fd = slot.socket.exchange(-1);
        }
        ReleaseLocked(index);
        justFreed = true;
        if (self->leftBehind) held_[index] = false;
        if (fd >= 0) {
            // Closed once the slot is free and outside the lock: a close can take a while, and
            // meanwhile the accept loop would wait in PostJob or pass on to a sleeping worker.
            lock.unlock();
            ::close(fd);
            lock.lock();
        }
    }
    self->finished = true;
    workerEnded_.notify_all();
}

int WorkerPool::PostJob(const JobSlot& job) {
    std::unique_lock<std::mutex> lock(lock_);
    while (running_.load()) {
        for (int i = 0; i < threadCount_ && running_.load(); ++i) {
            if (held_[i] || slots_[i].state.load() != kSlotFree) continue;
            slots_[i] = job;
            slots_[i].state.store(kSlotRunning);
            // Notified after the unlock, so that the worker does not wake into a held lock.
            // Worker records are never freed while the pool exists.
            Worker* worker = workers_[i].get();
            lock.unlock();
            worker->wake.notify_one();
            return i;
        }
        // Grown slots are taken on the next pass, so the lowest free slot always wins.
        if (threadCount_ < kMaxSlots) {
            int created = StartWorkers(threadCount_, std::min(threadCount_ + kPoolGrowth, kMaxSlots));
            threadCount_ += created;
            if (created > 0) continue;
        }
        // Full: the caller (an accept loop) waits here and its new clients stay in the backlog.
        slotFreed_.wait_for(lock, kRecheck);
    }
    return -1;
}

void WorkerPool::ReleaseLocked(int index) {
    JobSlot& slot = slots_[index];
    int fd = slot.socket.exchange(-1);
    if (fd >= 0) ::close(fd);
    slot.state.store(kSlotFree);
    slotFreed_.notify_all();
}

void WorkerPool::ReleaseSlot(int index) {
    if (index < 0 || index >= kMaxSlots) return;
    std::lock_guard<std::mutex> guard(lock_);
    ReleaseLocked(index);
}

void WorkerPool::KillByClientAddress(const sockaddr_in& address) {
    std::lock_guard<std::mutex> guard(lock_);
    for (int i = 0; i < threadCount_; ++i) {
        JobSlot& slot = slots_[i];
        // Only a live job: a freed slot keeps the address of its last client, and a job that
        // is already killed must not shield the client's next connection.
        if (slot.state.load() != kSlotRunning) continue;
        if (std::memcmp(&slot.clientAddress, &address, sizeof address) != 0) continue;
        slot.state.store(kSlotKilled);
        // Shut down, not closed: the handler is still using the descriptor, and a closed number
        // could be handed to a new connection at once. ReleaseSlot closes it.
        int fd = slot.socket.load();
        if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
        return;
    }
}

int WorkerPool::KillByClientIp(uint32_t ip) {
    if (ip == 0) return 0;
    std::lock_guard<std::mutex> guard(lock_);
    int killed = 0;
    for (int i = 0; i < threadCount_; ++i) {
        JobSlot& slot = slots_[i];
        if (slot.state.load() != kSlotRunning || slot.ClientIp() != ip) continue;
        slot.state.store(kSlotKilled);
        int fd = slot.socket.load();
        if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
        ++killed;
    }
    return killed;
}

bool WorkerPool::Stop() {
    std::unique_lock<std::mutex> lock(lock_);
    if (!running_.load()) return true;
    running_.store(0);
    // Every relay and wait of a handler tests its slot's state at least once a second.
    for (JobSlot& slot : slots_) slot.state.store(kSlotFree);
    for (int i = 0; i < threadCount_; ++i) {
        if (workers_[i]) workers_[i]->wake.notify_one();
    }
    slotFreed_.notify_all();

    // All workers were told at once, so one deadline serves them all.
    auto deadline = std::chrono::steady_clock::now() + kStopWait;
    for (int i = 0; i < threadCount_; ++i) {
        Worker* worker = workers_[i].get();
        if (!worker) continue;
        if (workerEnded_.wait_until(lock, deadline, [worker] { return worker->finished; })) {
            lock.unlock();
            worker->thread.join();
            lock.lock();
            continue;
        }
        // A thread cannot be ended from outside. It keeps its record and slot i is held, so
        // it frees only its own job's socket when its handler finally returns.
        std::fprintf(stderr, "worker pool: worker %d did not end within %lld ms; left running\n", i,
                     static_cast<long long>(kStopWait.count()));
        worker->leftBehind = true;
        held_[i] = true;
        worker->thread.detach();
        leftBehind_.push_back(std::move(workers_[i]));
    }
    // Jobs that were posted but never began still own their client sockets.
    for (int i = 0; i < kMaxSlots; ++i) {
        if (held_[i]) continue;
        int fd = slots_[i].socket.exchange(-1);
        if (fd >= 0) ::close(fd);
    }
    threadCount_ = 0;
    return true;
}

int WorkerPool::ThreadCount() const {
    std::lock_guard<std::mutex> guard(lock_);
    return threadCount_;
}

int WorkerPool::SlotState(int index) const {
    if (index < 0 || index >= kMaxSlots) return kSlotFree;
    return slots_[index].state.load();
}
