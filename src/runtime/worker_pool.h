// The process-wide pool of job slots; worker thread i serves slot i and no other.
#pragma once

#include <netinet/in.h>

#include <array>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "runtime/job_slot.h"

inline constexpr int kMaxSlots = 1503;
inline constexpr int kPoolGrowth = 10;
// Listening sockets whose connections the workers accept themselves (one per TCP service).
inline constexpr int kMaxListeners = 32;
// Workers that may wait in accept on one listener at once. With two, the one that takes a
// connection leaves the other waiting and need not wake a follower; it joins again itself
// after its job.
inline constexpr int kLeadersPerListener = 2;
// Stack of a worker thread: the deepest handler path (HTTP proxy head parsing, then the relay
// with its 64 KiB block on the stack) needs about 110 KiB; only the pages touched are resident.
inline constexpr std::size_t kWorkerStackSize = 256 * 1024;

class WorkerPool {
public:
    WorkerPool();
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // The one pool of the process.
    static WorkerPool& Instance();

    bool Start();
    bool Stop();
    bool IsRunning() const { return running_.load() != 0; }

    // Copies job into the first free slot and returns its index; blocks while no slot is
    // free (growing the pool by 10 while it can); -1 when the pool is not running.
    int PostJob(const JobSlot& job);
    // Closes the slot's socket (unless -1) and frees the slot.
    void ReleaseSlot(int index);
    // Ends the job in the lowest slot whose client address equals address byte for byte.
    void KillByClientAddress(const sockaddr_in& address);
    // Ends every live job of the client's IPv4 address (network byte order) whatever its
    // port; how many were ended. The background loops have no client and are never hit.
    int KillByClientIp(uint32_t ip);

    // Lets the idle workers accept on listener (a listening socket of service, blocking, with a
    // receive time-out) and run each connection's job themselves: the worker that accepts runs
    // the handler, and another idle worker takes over the accept. generation is stored in each
    // job. Returns the listener's index, or -1 when the pool is not running or the table is full.
    // The socket stays the caller's; after RemoveListener no worker uses it.
    int AddListener(ListeningService* service, int listener, uint32_t generation, bool inheritsNoDelay);
    // Takes the listener out of the table and waits (up to 2000 ms; the caller shuts the socket
    // down first, which ends a waiting accept) until no worker accepts on it.
    void RemoveListener(int index);
    // True when an accept on the listener failed for good (the socket is broken or shut down).
    bool ListenerFailed(int index) const;

    int ThreadCount() const;
    // For tests and diagnostics: the slot's state.
    int SlotState(int index) const;

private:
    struct Worker;
    struct Listener {
        ListeningService* service = nullptr;
        int socket = -1;
        uint32_t generation = 0;
        bool inheritsNoDelay = false;
        bool active = false;
        bool failed = false;
        // How many workers accept on it now.
        int leaders = 0;
    };
    void WorkerLoop(int index, Worker* self);
    // Accepts one connection on the listener as worker index and puts it into the worker's own
    // slot; called and returns with the lock held (released while accepting).
    void LeadListener(int index, int listener, std::unique_lock<std::mutex>& lock);
    // The first active listener with fewer than `below` workers accepting on it, or -1; the
    // lock is held.
    int ListenerWanting(int below) const;
    // Wakes an idle worker to take over a listener without a leader, growing the pool when
    // every worker is busy; the lock is held.
    void CallFollower(int except);
    // True when slot index may receive a posted job; the lock is held.
    bool Postable(int index) const;
    // Starts workers from..to-1 under the lock; returns how many threads could be created.
    int StartWorkers(int from, int to);
    // Closes the slot's socket and frees the slot; the lock is held.
    void ReleaseLocked(int index);

    mutable std::mutex lock_;
    std::atomic<int> running_{0};
    int threadCount_ = 0;
    std::array<JobSlot, kMaxSlots> slots_;
    std::array<std::unique_ptr<Worker>, kMaxSlots> workers_;
    // A slot whose worker did not end when the pool stopped is held (not handed out) until
    // that worker has finished its job.
    std::array<bool, kMaxSlots> held_{};
    // Workers left behind by Stop. Like every worker record, kept as long as the pool: a
    // poster may still notify a record it picked just before the pool stopped.
    std::vector<std::unique_ptr<Worker>> leftBehind_;
    std::condition_variable slotFreed_;
    std::condition_variable workerEnded_;
    std::array<Listener, kMaxListeners> listeners_;
    // Signalled when a worker stops accepting on a listener.
    std::condition_variable leaderLeft_;
    // Workers called to take over an accept that have not run yet (see Worker::called).
    int pendingCalls_ = 0;
};
