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

    int ThreadCount() const;
    // For tests and diagnostics: the slot's state.
    int SlotState(int index) const;

private:
    struct Worker;
    void WorkerLoop(int index, Worker* self);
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
};
