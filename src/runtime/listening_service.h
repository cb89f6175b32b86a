// Base of every service: a listening socket, a service thread, the running flag, and the
// blocking socket primitives whose waits all end when the service stops.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <thread>

#include "runtime/cascade_route.h"
#include "runtime/job_slot.h"

class WorkerPool;

// Service kinds are the account ServiceMask bits that admission checks.
enum ServiceKind {
    kKindNone = 0,
    kKindWww = 2,
    kKindMail = 4,
    kKindTelnet = 8,
    kKindDialup = 16,
    kKindFtp = 32,
    kKindSocks = 64,
    kKindOthers = 128
};

inline constexpr std::size_t kRelayBlockSize = 4096;

class ListeningService {
public:
    // pool: the pool that runs this service's jobs (the process-wide one unless a test gives its own).
    explicit ListeningService(WorkerPool* pool = nullptr);
    virtual ~ListeningService();
    ListeningService(const ListeningService&) = delete;
    ListeningService& operator=(const ListeningService&) = delete;

    // Begins the service on a TCP port, or as one background pool job for port 0.
    // True also when it was already running.
    bool Start(int port);
    // Makes the service run on port, closing the old socket and thread first. Leaves running
    // connections alone; an unchanged port on a running service changes nothing.
    bool Rebind(int port);
    // Always true. A port-0 service's job ends when its loop next sees running cleared.
    bool Stop();

    // Body of the service thread; by default the accept loop.
    virtual void Run();
    // The protocol handler, run on a pool worker with the pool's own slot.
    virtual void HandleConnection(JobSlot& slot) = 0;
    // The account ServiceMask bit of this service's connections.
    virtual int ServiceKind() const { return kKindNone; }
    // Tells a refused client why, in the form its protocol can show: by default the notice
    // text as it stands. Services whose clients expect a framed answer override it.
    virtual int SendRefusal(int sock, const char* notice) { return SendText(sock, notice); }

    // Also false for a job of an earlier start of this service (see JobSlot::generation).
    bool IsRunning() const {
        if (running.load(std::memory_order_relaxed) == 0) return false;
        const JobSlot* job = tCurrentJob;
        return job == nullptr || job->service != this ||
               job->generation == generation_.load(std::memory_order_relaxed);
    }
    int Port() const { return port.load(); }
    int ListenSocket() const { return listenSocket.load(); }
    WorkerPool& Pool() const;

    // --- socket primitives (results 1 success, 0 failure unless stated) ---
    // 1 readable, 0 time-out, -1 error or exceptional condition.
    int WaitReadable(int sock, int seconds);
    int PollReadable(int sock);
    // flags MSG_WAITALL: exact mode, length bytes or failure; otherwise one receive of up to
    // length bytes (length in: wanted, out: received).
    int RecvTimed(int sock, char* buffer, int& length, int flags);
    int SendBlock(int sock, const char* data, int length);
    int SendAll(int sock, const char* data, int length);
    int SendText(int sock, const char* text);
    // length in: buffer capacity, out: text length. The line comes back ended by "\r\n".
    int ReadLine(int sock, char* buffer, int& length);
    // Relays between the server-side socket first and the client socket second until either
    // closes (0), a wait error (10), or the slot is killed or the service stops (16).
    int RelayPump(JobSlot& slot, int first, int second);
    // sock: created, unconnected TCP socket that the caller owns and closes on failure.
    // Returns 1 when it reaches host:port (or the upstream itself for forwardHttp), else 0.
    int ConnectUpstream(int sock, const char* host, int port, const CascadeRoute* route);

    static void Base64Encode(const unsigned char* input, int length, char* output, int capacity);
    // Output NUL-terminated; at most capacity bytes including the NUL.
    static void Base64Decode(const char* input, char* output, int capacity);

protected:
    // The accept loop of a TCP service (the default Run): hands the listener to the pool, whose
    // idle workers accept and run the connections, and watches it until the service stops.
    void AcceptLoop();
    // The same with this thread accepting and posting each connection as a job; used when the
    // pool cannot take the listener.
    void PostingAcceptLoop(int listener, bool inheritsNoDelay);
    // Creates, binds (INADDR_ANY) and listens on the socket for port and registers it as one
    // of the proxy's own endpoints; false on failure.
    bool BindListener(int port);
    // Takes the listening socket out of service: shut down (which ends the accept loop's wait)
    // and no longer one of the own endpoints. The close follows once the thread has ended.
    // Returns the socket, or -1.
    int RetireListener();
    // Marks the service running as a new start: jobs of earlier starts see IsRunning false.
    void BeginGeneration();
    // Creates the service thread, whose body is Run(); false when no thread could be made.
    bool StartThread();
    void JoinThread();

    std::atomic<int> listenSocket{-1};
    std::atomic<int> port{0};
    std::thread thread;
    std::atomic<int> running{0};

private:
    // Shared with the service thread so that a thread left behind by JoinThread can still
    // tell that it has ended and close the listener it was given.
    struct ThreadState;
    std::shared_ptr<ThreadState> threadState_;
    WorkerPool* pool_;
    std::atomic<uint32_t> generation_{0};
    // The port registered with OwnEndpoints for the current listener, 0 for none. Changed only
    // by the thread that starts and stops the service.
    int registeredPort_ = 0;
};
