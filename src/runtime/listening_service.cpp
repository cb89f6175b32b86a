// Life cycle of a service: its listening socket, its service thread and the accept loop that
// hands each connection to the worker pool.
#include "runtime/listening_service.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <system_error>

#include "runtime/accept_errors.h"
#include "runtime/own_endpoints.h"
#include "runtime/worker_pool.h"

namespace {

// Connections the kernel completes before a worker takes them. A full queue drops new SYNs and
// the client retries only after a second or more: with a queue of 5, 24 of 30 simultaneous
// connections (five browsers opening six each) waited that long in bench/handover. Workers
// take over the accept one after another, and the pool grows by 10 threads at a time, so a
// burst of a few hundred connections must fit the queue. While the pool is full, clients
// still wait here.
constexpr int kListenBacklog = 1024;
constexpr int kAcceptWaitMs = 1000;
// Pause after running out of descriptors or memory before accepting again.
constexpr auto kShortageWait = std::chrono::milliseconds(100);
constexpr auto kThreadStopWait = std::chrono::milliseconds(2000);

}  // namespace

struct ListeningService::ThreadState {
    std::mutex lock;
    std::condition_variable ended;
    bool finished = false;
    bool leftBehind = false;
    // The listening socket the thread serves (-1 for none). Closed by JoinThread after the
    // thread ended, or by the thread itself when it was left behind, never while in use.
    int listener = -1;
};

ListeningService::ListeningService(WorkerPool* pool) : pool_(pool) {}

// A derived service whose Run or state outlive its own destructor calls Stop() there itself.
ListeningService::~ListeningService() { Stop(); }

WorkerPool& ListeningService::Pool() const { return pool_ ? *pool_ : WorkerPool::Instance(); }

void ListeningService::Run() { AcceptLoop(); }

bool ListeningService::Start(int newPort) {
    if (IsRunning()) return true;
    if (newPort == 0) {
        BeginGeneration();
        JobSlot job;
        job.socket.store(-1);
        job.service = this;
        job.generation = generation_.load();
        if (Pool().PostJob(job) >= 0) return true;
        running.store(0);  // no job runs, so a later Start must try again
        return false;
    }
    if (!BindListener(newPort)) return false;
    BeginGeneration();
    port.store(newPort);
    if (StartThread()) return true;
    running.store(0);
    ::close(RetireListener());
    return false;
}

bool ListeningService::Rebind(int newPort) {
    if (newPort == port.load() && IsRunning() && listenSocket.load() >= 0) return true;
    // Wakes the old accept loop; running connections are left alone.
    RetireListener();
    JoinThread();
    if (!BindListener(newPort)) {
        // Stopped, as a failed start leaves it: a later Rebind, even to the old port, binds again.
        running.store(0);
        return false;
    }
    if (!IsRunning()) BeginGeneration();
    port.store(newPort);
    if (StartThread()) return true;
    running.store(0);
    ::close(RetireListener());
    return false;
}

bool ListeningService::Stop() {
    running.store(0);
    // shutdown ends a poll or accept on the socket at once; the close follows in JoinThread.
    RetireListener();
    JoinThread();
    return true;
}

void ListeningService::BeginGeneration() {
    generation_.fetch_add(1);
    running.store(1);
}

int ListeningService::RetireListener() {
    int old = listenSocket.exchange(-1);
    if (old >= 0) ::shutdown(old, SHUT_RDWR);
    if (registeredPort_ != 0) {
        OwnEndpoints::Instance().Remove(htonl(INADDR_ANY), registeredPort_);
        registeredPort_ = 0;
    }
    return old;
}

bool ListeningService::BindListener(int newPort) {
    if (newPort < 1 || newPort > 65535) return false;
    // Blocking with a receive time-out: the pool's workers wait in accept itself (one system
    // call per connection), at most kAcceptWaitMs at a time, and Stop's shutdown ends the wait.
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        std::fprintf(stderr, "service: socket: %s\n", std::strerror(errno));
        return false;
    }
    // Lets a restarted service take its port while old connections are in TIME_WAIT; a port
    // that another socket listens on is still refused.
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    timeval acceptWait{kAcceptWaitMs / 1000, (kAcceptWaitMs % 1000) * 1000};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &acceptWait, sizeof acceptWait);
    // Accepted sockets inherit TCP_NODELAY from the listener, which saves a call per connection.
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(static_cast<uint16_t>(newPort));
    // Listening at once (not in the thread) makes a second bind of the same port fail here,
    // where the failure is reported.
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd, kListenBacklog) != 0) {
        ::close(fd);
        listenSocket.store(-1);
        return false;
    }
    listenSocket.store(fd);
    OwnEndpoints::Instance().Add(htonl(INADDR_ANY), newPort);
    registeredPort_ = newPort;
    return true;
}

bool ListeningService::StartThread() {
    auto state = std::make_shared<ThreadState>();
    state->listener = listenSocket.load();
    try {
        thread = std::thread([this, state] {
            Run();
            std::lock_guard<std::mutex> guard(state->lock);
            state->finished = true;
            if (state->leftBehind && state->listener >= 0) ::close(state->listener);
            state->ended.notify_all();
        });
    } catch (const std::system_error& error) {
        std::fprintf(stderr, "service: cannot start the service thread: %s\n", error.what());
        return false;
    }
    threadState_ = std::move(state);
    return true;
}

void ListeningService::JoinThread() {
    std::shared_ptr<ThreadState> state = std::move(threadState_);
    if (!thread.joinable()) return;
    bool ended = false;
    if (thread.get_id() == std::this_thread::get_id()) {
        state->leftBehind = true;  // Stop called from Run itself: the thread closes its listener
    } else {
        std::unique_lock<std::mutex> lock(state->lock);
        ended = state->ended.wait_for(lock, kThreadStopWait, [&] { return state->finished; });
        if (!ended) {
            // A thread cannot be ended from outside: it keeps its state and closes its listener
            // itself when Run returns.
            state->leftBehind = true;
            std::fprintf(stderr, "service on port %d: thread did not end within 2 s; left running\n",
                         port.load());
        }
    }
    if (!ended) {
        thread.detach();
        return;
    }
    thread.join();
    if (state->listener >= 0) ::close(state->listener);
}

void ListeningService::AcceptLoop() {
    // The socket stays open until this loop has returned (see ThreadState).
    const int listener = listenSocket.load();
    if (listener < 0) return;
    // Handlers forward blocks as they arrive; Nagle would hold a short second write until
    // the peer's delayed acknowledgement. Set once on the listener when that worked.
    int noDelay = 0;
    socklen_t noDelaySize = sizeof noDelay;
    const bool inheritsNoDelay =
        ::getsockopt(listener, IPPROTO_TCP, TCP_NODELAY, &noDelay, &noDelaySize) == 0 && noDelay != 0;
    const int entry = Pool().AddListener(this, listener, generation_.load(), inheritsNoDelay);
    if (entry < 0) {
        PostingAcceptLoop(listener, inheritsNoDelay);
        return;
    }
    // The workers accept; this thread only watches for the end: Stop or Rebind shut the socket
    // down (a hang-up), or an accept failed for good, which ends the service's accepting.
    while (IsRunning() && !Pool().ListenerFailed(entry)) {
        pollfd watch{listener, 0, 0};
        int ready = ::poll(&watch, 1, kAcceptWaitMs);
        if (ready < 0 && errno != EINTR) break;
        if (ready > 0 && (watch.revents & (POLLHUP | POLLERR | POLLNVAL))) break;
    }
    Pool().RemoveListener(entry);
}

void ListeningService::PostingAcceptLoop(int listener, bool inheritsNoDelay) {
    while (IsRunning()) {
        pollfd entry{listener, POLLIN, 0};
        int ready = ::poll(&entry, 1, kAcceptWaitMs);
        if (ready < 0 && errno != EINTR) break;
        if (ready <= 0) continue;
        if (entry.revents & POLLNVAL) break;
        sockaddr_in address{};
        socklen_t length = sizeof address;
        int client = ::accept4(listener, reinterpret_cast<sockaddr*>(&address), &length, SOCK_CLOEXEC);
        if (client < 0) {
            int error = errno;
            if (PassingAcceptError(error)) continue;
            if (ShortageAcceptError(error)) {
                std::fprintf(stderr, "service on port %d: accept: %s\n", port.load(), std::strerror(error));
                std::this_thread::sleep_for(kShortageWait);
                continue;
            }
            break;  // the socket was shut down by Stop or Rebind, or is broken
        }
        if (!inheritsNoDelay) {
            int one = 1;
            ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        }
        JobSlot job;
        job.socket.store(client);
        std::memcpy(&job.clientAddress, &address, sizeof job.clientAddress);
        job.service = this;
        job.generation = generation_.load(std::memory_order_relaxed);
        if (Pool().PostJob(job) < 0) ::close(client);
    }
}
