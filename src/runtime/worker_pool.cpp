// The process-wide pool of job slots. Worker i sleeps on its own condition variable until a
// job lands in slot i, runs the job's handler without the lock, then frees the slot. Idle
// workers also accept the connections of the TCP services themselves (leader and followers):
// idle workers wait in accept on each listening socket; the one that takes a connection puts it
// into its own slot and runs the handler, and when no other worker is left in accept it first
// wakes an idle one to take over. A new connection thus costs no hand-over between threads.
#include "runtime/worker_pool.h"

#include <malloc.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <new>
#include <thread>

#include "runtime/accept_errors.h"
#include "runtime/listening_service.h"
#include "runtime/worker_stack.h"

namespace {

// Idle workers and waiting posters wake at least this often to look at the running flag,
// even though Stop and ReleaseSlot notify them.
constexpr auto kRecheck = std::chrono::seconds(1);
// How long Stop waits for the workers to end their jobs.
constexpr auto kStopWait = std::chrono::milliseconds(2000);
// How long RemoveListener waits for the worker that accepts on the listener.
constexpr auto kListenerLeaveWait = std::chrono::milliseconds(2000);
// Pause after running out of descriptors or memory before accepting again.
constexpr auto kShortageWait = std::chrono::milliseconds(100);
// Heap arenas for all workers together. By default each new thread may get an arena of its own
// (up to eight per core), about 19 KiB resident each; the per-thread caches of small blocks keep
// the few arenas from being contended.
constexpr int kHeapArenas = 8;

}  // namespace

struct WorkerPool::Worker {
    pthread_t thread{};
    bool joinable = false;
    WorkerPool* pool = nullptr;
    int index = 0;
    // Signalled (under the pool lock) when a job is put into this worker's slot, a listener
    // needs a leader or the pool stops.
    std::condition_variable wake;
    // All guarded by the pool lock.
    bool finished = false;
    bool leftBehind = false;
    // The listener this worker accepts on, or -1.
    int leading = -1;
    // Woken (or started) to take over an accept and not yet running: kept free of posted jobs.
    bool called = false;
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
    static const bool arenasLimited = [] { return mallopt(M_ARENA_MAX, kHeapArenas) == 1; }();
    (void)arenasLimited;
    std::lock_guard<std::mutex> guard(lock_);
    if (running_.load()) return true;
    running_.store(1);
    pendingCalls_ = 0;
    for (int i = 0; i < kMaxSlots; ++i) {
        if (!held_[i]) slots_[i].state.store(kSlotFree);
    }
    threadCount_ = 0;
    threadCount_ = StartWorkers(0, kPoolGrowth);
    return true;
}

int WorkerPool::StartWorkers(int from, int to) {
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    // Hundreds of workers: a small stack each, of which only the touched pages are resident.
    pthread_attr_setstacksize(&attributes, kWorkerStackSize);
    int created = 0;
    for (int i = from; i < to; ++i) {
        if (!workers_[i]) workers_[i] = std::make_unique<Worker>();
        Worker* worker = workers_[i].get();
        worker->finished = false;
        worker->leading = -1;
        worker->called = false;
        worker->pool = this;
        worker->index = i;
        int error = pthread_create(
            &worker->thread, &attributes,
            [](void* argument) -> void* {
                auto* self = static_cast<Worker*>(argument);
                NoteWorkerStack();
                self->pool->WorkerLoop(self->index, self);
                return nullptr;
            },
            worker);
        if (error != 0) {
            // Only slots with a worker are handed out, so the pool simply stays smaller.
            std::fprintf(stderr, "worker pool: cannot start worker %d: %s\n", i, std::strerror(error));
            break;
        }
        worker->joinable = true;
        ++created;
    }
    pthread_attr_destroy(&attributes);
    return created;
}

void WorkerPool::WorkerLoop(int index, Worker* self) {
    JobSlot& slot = slots_[index];
    std::unique_lock<std::mutex> lock(lock_);
    // A worker that just ended a job joins a listener that has a worker in accept already; a
    // sleeping one is only woken for a listener that has none.
    bool justFreed = false;
    while (running_.load() && !self->leftBehind) {
        if (self->called) {
            self->called = false;
            --pendingCalls_;
        }
        int32_t state = slot.state.load();
        if (state == kSlotFree) {
            int listener = held_[index] ? -1 : ListenerWanting(justFreed ? kLeadersPerListener : 1);
            justFreed = false;
            if (listener >= 0) {
                LeadListener(index, listener, lock);
            } else {
                self->wake.wait_for(lock, kRecheck);
            }
            continue;
        }
        justFreed = true;
        // A job killed before it began is freed without running its handler.
        int fd = -1;
        if (state == kSlotRunning && slot.service) {
            ListeningService* service = slot.service;
            lock.unlock();
            tCurrentJob = &slot;
            service->HandleConnection(slot);
            tCurrentJob = nullptr;
            lock.lock();
            // Taken under the lock, where a kill may be shutting it down.
            fd = slot.socket.exchange(-1);
        }
        ReleaseLocked(index);
        if (self->leftBehind) held_[index] = false;
        if (fd >= 0) {
            // Closed once the slot is free and outside the lock: a close can take a while.
            lock.unlock();
            ::close(fd);
            lock.lock();
        }
    }
    self->finished = true;
    workerEnded_.notify_all();
}

int WorkerPool::ListenerWanting(int below) const {
    for (int i = 0; i < kMaxListeners; ++i) {
        const Listener& l = listeners_[i];
        if (l.active && !l.failed && l.leaders < below) return i;
    }
    return -1;
}

bool WorkerPool::Postable(int index) const {
    return !held_[index] && workers_[index] && workers_[index]->leading < 0 && !workers_[index]->called &&
           slots_[index].state.load() == kSlotFree;
}

void WorkerPool::CallFollower(int except) {
    // Every listener without a worker in accept needs one, less the workers already called.
    int wanted = -pendingCalls_;
    for (const Listener& l : listeners_) {
        if (l.active && !l.failed && l.leaders == 0) ++wanted;
    }
    for (int i = 0; i < threadCount_ && wanted > 0; ++i) {
        if (i == except || !Postable(i)) continue;
        workers_[i]->called = true;
        ++pendingCalls_;
        workers_[i]->wake.notify_one();
        --wanted;
    }
    // Every worker is busy: new workers take over the accept as they start. At the limit the
    // listener waits for the next worker that finishes its job, and clients for the backlog.
    if (wanted > 0 && threadCount_ < kMaxSlots) {
        int from = threadCount_;
        threadCount_ += StartWorkers(from, std::min(from + kPoolGrowth, kMaxSlots));
        for (int i = from; i < threadCount_; ++i) {
            workers_[i]->called = true;
            ++pendingCalls_;
        }
    }
}

void WorkerPool::LeadListener(int index, int which, std::unique_lock<std::mutex>& lock) {
    Listener& listener = listeners_[which];
    Worker* self = workers_[index].get();
    ++listener.leaders;
    self->leading = which;
    const int socket = listener.socket;
    lock.unlock();

    sockaddr_in address{};
    socklen_t length = sizeof address;
    // Blocks at most the listener's receive time-out; a shutdown by the service ends it at once.
    int client = ::accept4(socket, reinterpret_cast<sockaddr*>(&address), &length, SOCK_CLOEXEC);
    int error = client < 0 ? errno : 0;
    if (client < 0 && ShortageAcceptError(error)) {
        std::fprintf(stderr, "service: accept: %s\n", std::strerror(error));
        std::this_thread::sleep_for(kShortageWait);
    }

    lock.lock();
    self->leading = -1;
    --listener.leaders;
    leaderLeft_.notify_all();
    if (client < 0) {
        // The socket was shut down by Stop or Rebind, or is broken: no worker accepts on it again.
        if (!PassingAcceptError(error) && !ShortageAcceptError(error)) listener.failed = true;
        return;
    }
    if (!running_.load() || !listener.active || listener.socket != socket) {
        lock.unlock();
        ::close(client);
        lock.lock();
        return;
    }
    JobSlot& slot = slots_[index];
    slot.socket.store(client);
    std::memcpy(&slot.clientAddress, &address, sizeof slot.clientAddress);
    slot.service = listener.service;
    slot.generation = listener.generation;
    slot.state.store(kSlotRunning);
    const bool inheritsNoDelay = listener.inheritsNoDelay;
    // Only when no worker is left in accept: otherwise the next connection is taken anyway.
    CallFollower(index);
    if (!inheritsNoDelay) {
        lock.unlock();
        int one = 1;
        ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        lock.lock();
    }
}

int WorkerPool::AddListener(ListeningService* service, int listener, uint32_t generation, bool inheritsNoDelay) {
    std::lock_guard<std::mutex> guard(lock_);
    if (!running_.load() || listener < 0) return -1;
    for (int i = 0; i < kMaxListeners; ++i) {
        Listener& l = listeners_[i];
        if (l.active || l.leaders > 0) continue;
        l.service = service;
        l.socket = listener;
        l.generation = generation;
        l.inheritsNoDelay = inheritsNoDelay;
        l.failed = false;
        l.active = true;
        CallFollower(-1);
        return i;
    }
    return -1;
}

void WorkerPool::RemoveListener(int index) {
    if (index < 0 || index >= kMaxListeners) return;
    std::unique_lock<std::mutex> lock(lock_);
    Listener& l = listeners_[index];
    l.active = false;
    if (!leaderLeft_.wait_for(lock, kListenerLeaveWait, [&] { return l.leaders == 0; })) {
        std::fprintf(stderr, "worker pool: a worker still accepts on a removed listener\n");
    }
    l.socket = -1;
    l.service = nullptr;
}

bool WorkerPool::ListenerFailed(int index) const {
    if (index < 0 || index >= kMaxListeners) return true;
    std::lock_guard<std::mutex> guard(lock_);
    return listeners_[index].failed;
}

int WorkerPool::PostJob(const JobSlot& job) {
    std::unique_lock<std::mutex> lock(lock_);
    while (running_.load()) {
        for (int i = 0; i < threadCount_ && running_.load(); ++i) {
            // A worker that waits in accept keeps its slot for the connection it will take.
            if (!Postable(i)) continue;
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
        // Full: the caller waits here.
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
    // Every relay and wait of a handler tests its slot's state at least once a second; a worker
    // in accept returns within the listener's receive time-out.
    for (JobSlot& slot : slots_) slot.state.store(kSlotFree);
    for (int i = 0; i < threadCount_; ++i) {
        if (workers_[i]) workers_[i]->wake.notify_one();
    }
    slotFreed_.notify_all();

    // All workers were told at once, so one deadline serves them all.
    auto deadline = std::chrono::steady_clock::now() + kStopWait;
    for (int i = 0; i < threadCount_; ++i) {
        Worker* worker = workers_[i].get();
        if (!worker || !worker->joinable) continue;
        if (workerEnded_.wait_until(lock, deadline, [worker] { return worker->finished; })) {
            lock.unlock();
            pthread_join(worker->thread, nullptr);
            lock.lock();
            worker->joinable = false;
            continue;
        }
        // A thread cannot be ended from outside. It keeps its record and slot i is held, so
        // it frees only its own job's socket when its handler finally returns.
        std::fprintf(stderr, "worker pool: worker %d did not end within %lld ms; left running\n", i,
                     static_cast<long long>(kStopWait.count()));
        worker->leftBehind = true;
        held_[i] = true;
        pthread_detach(worker->thread);
        worker->joinable = false;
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
