// The unit of work the pool hands to a service handler, and the session's identity.
#pragma once

#include <netinet/in.h>

#include <atomic>
#include <cstdint>
#include <cstring>

class ListeningService;

enum JobState : int32_t { kSlotFree = 0, kSlotRunning = 2, kSlotKilled = 3 };

// A plain record in the pool. state and socket are read by the handler while the pool
// (a kill, a stop) changes them, so they are atomics; copying a slot copies the values.
struct JobSlot {
    std::atomic<int32_t> state{kSlotFree};
    // The accepted client socket, or -1. The pool closes it when the job ends unless the
    // handler has set it to -1 (then the handler owns it).
    std::atomic<int> socket{-1};
    // The client's address exactly as accept returned it: all 16 bytes identify a session.
    sockaddr_in clientAddress{};
    ListeningService* service = nullptr;
    // The start of the service that posted the job: a background loop of an earlier start
    // ends even when the service was started again before the loop looked at its flag.
    uint32_t generation = 0;

    JobSlot() = default;
    JobSlot(const JobSlot& other) { *this = other; }
    JobSlot& operator=(const JobSlot& other) {
        if (this == &other) return *this;
        state.store(other.state.load());
        socket.store(other.socket.load());
        std::memcpy(&clientAddress, &other.clientAddress, sizeof clientAddress);
        service = other.service;
        generation = other.generation;
        return *this;
    }
    ~JobSlot() { state.store(kSlotFree); }

    bool Alive() const { return state.load(std::memory_order_relaxed) == kSlotRunning; }
    // Client IPv4 address in network byte order.
    uint32_t ClientIp() const { return clientAddress.sin_addr.s_addr; }
};

// The job that the calling pool worker is running, or null outside a job (set by the pool).
inline constinit thread_local const JobSlot* tCurrentJob = nullptr;

static_assert(sizeof(sockaddr_in) == 16, "client addresses are 16-byte IPv4 socket addresses");
