// The engine end of the console channel.
#include "host/engine_endpoint.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "host/channel_paths.h"
#include "platform/local_socket.h"
#include "platform/runtime_dir.h"

namespace {

// More request connections than this at once are closed at accept: a console needs one, a
// script a few.
constexpr int kMaxRequesters = 16;
constexpr int kAcceptWaitMs = 1000;

int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

EngineEndpoint& EngineEndpoint::Instance() {
    static EngineEndpoint endpoint;
    return endpoint;
}

EngineEndpoint::~EngineEndpoint() { Close(); }

bool EngineEndpoint::Open(const std::string& dir, gid_t group, Handler handler) {
    std::lock_guard<std::mutex> guard(openLock_);
    if (running_.load()) return true;
    if (!PrepareRuntimeDirectory(dir, group)) {
        std::fprintf(stderr, "channel: cannot use the runtime directory %s: %s\n", dir.c_str(),
                     std::strerror(errno));
        return false;
    }
    const mode_t mode = group != static_cast<gid_t>(-1) ? 0660 : 0600;
    UniqueFd c2s(ListenLocalSocket(ChannelPath(dir, kConsoleToEngineName), mode, group));
    if (!c2s.Valid()) return false;  // EADDRINUSE: another engine owns the channel
    UniqueFd s2c(ListenLocalSocket(ChannelPath(dir, kEngineToConsoleName), mode, group));
    UniqueFd admin(ListenLocalSocket(ChannelPath(dir, kTakeOverName), mode, group));
    UniqueFd wake(CreateWakeEvent());
    if (!s2c.Valid() || !admin.Valid() || !wake.Valid()) {
        std::fprintf(stderr, "channel: cannot listen in %s: %s\n", dir.c_str(), std::strerror(errno));
        return false;
    }
    dir_ = dir;
    group_ = group;
    handler_ = std::move(handler);
    c2sListener_ = std::move(c2s);
    s2cListener_ = std::move(s2c);
    adminListener_ = std::move(admin);
    wake_ = std::move(wake);
    running_.store(true);
    acceptor_ = std::thread([this] { AcceptLoop(); });
    return true;
}

void EngineEndpoint::Close() {
    std::lock_guard<std::mutex> guard(openLock_);
    if (!running_.exchange(false)) return;
    SignalWakeEvent(wake_.Get());
    if (acceptor_.joinable()) acceptor_.join();
    DropConsole();
    ReapRequesters(true);
    // The socket files go with the listeners, so that a console does not find a dead engine.
    for (const char* name : {kConsoleToEngineName, kEngineToConsoleName, kTakeOverName})
        ::unlink(ChannelPath(dir_, name).c_str());
    c2sListener_.Reset();
    s2cListener_.Reset();
    adminListener_.Reset();
    wake_.Reset();
}

void EngineEndpoint::AcceptLoop() {
    while (running_.load()) {
        const int events = s2c_.load();
        pollfd fds[5] = {{adminListener_.Get(), POLLIN, 0},
                         {c2sListener_.Get(), POLLIN, 0},
                         {s2cListener_.Get(), POLLIN, 0},
                         {wake_.Get(), POLLIN, 0},
                         {events, POLLRDHUP, 0}};
        int n = ::poll(fds, events >= 0 ? 5 : 4, kAcceptWaitMs);
        ReapRequesters(false);
        if (n < 0 && errno != EINTR) break;
        if (n <= 0) continue;
        if (fds[3].revents) break;
        // The take-over first: a new console connects to it before its request sockets. The
        // events socket before the requests, so that a console whose first request has been
        // answered is known to be attached.
        if (fds[0].revents & POLLIN) AcceptTakeOver();
        if (events >= 0 && fds[4].revents) CloseConsoleEvents();
        if (fds[2].revents & POLLIN) AcceptConsoleEvents();
        if (fds[1].revents & POLLIN) AcceptRequester();
    }
}

bool EngineEndpoint::Allowed(int fd, const char* channel) {
    PeerCredentials peer;
    if (ReadPeerCredentials(fd, peer) && PeerMayConnect(peer, group_)) return true;
    std::fprintf(stderr, "channel: refused a %s connection of user %ld (pid %ld)\n", channel,
                 static_cast<long>(peer.uid), static_cast<long>(peer.pid));
    return false;
}

void EngineEndpoint::AcceptTakeOver() {
    // Every waiting connection is taken: each one asks for the same thing.
    for (;;) {
        UniqueFd fd(AcceptLocalSocket(adminListener_.Get()));
        if (!fd.Valid()) return;
        if (Allowed(fd.Get(), "take-over")) DropConsole();
        // Closing the connection tells the new console that the old one has been dropped.
    }
}

void EngineEndpoint::AcceptRequester() {
    for (;;) {
        UniqueFd fd(AcceptLocalSocket(c2sListener_.Get()));
        if (!fd.Valid()) return;
        if (!Allowed(fd.Get(), "request")) continue;
        std::lock_guard<std::mutex> guard(requestersLock_);
        if (static_cast<int>(requesters_.size()) >= kMaxRequesters) {
            std::fprintf(stderr, "channel: too many console connections, one closed\n");
            continue;
        }
        Requester& r = requesters_.emplace_back();
        r.fd = std::move(fd);
        r.thread = std::thread([this, &r] { Serve(r); });
    }
}

void EngineEndpoint::AcceptConsoleEvents() {
    for (;;) {
        UniqueFd fd(AcceptLocalSocket(s2cListener_.Get()));
        if (!fd.Valid()) return;
        if (!Allowed(fd.Get(), "console")) continue;
        std::lock_guard<std::mutex> guard(requestLock_);
        if (s2c_.load() >= 0) continue;  // one console at a time; the new one is closed
        s2c_.store(fd.Release());
    }
}

// Runs on the accept loop (or in Close after it has ended): the one thread that closes the
// console's descriptor, so the shutdown below never hits a reused number.
void EngineEndpoint::CloseConsoleEvents() {
    int fd = s2c_.load();
    if (fd < 0) return;
    // A request in flight ends at once on the shut-down socket and gives the lock back.
    ShutdownSocket(fd);
    std::lock_guard<std::mutex> guard(requestLock_);
    fd = s2c_.exchange(-1);
    if (fd >= 0) ::close(fd);
}

void EngineEndpoint::DropConsole() {
    CloseConsoleEvents();
    std::lock_guard<std::mutex> guard(requestersLock_);
    for (Requester& r : requesters_) {
        if (!r.done.load()) ShutdownSocket(r.fd.Get());
    }
}

void EngineEndpoint::ReapRequesters(bool all) {
    std::list<Requester> finished;
    {
        std::lock_guard<std::mutex> guard(requestersLock_);
        for (auto it = requesters_.begin(); it != requesters_.end();) {
            if (all && !it->done.load()) ShutdownSocket(it->fd.Get());
            if (all || it->done.load()) {
                auto next = std::next(it);
                finished.splice(finished.end(), requesters_, it);
                it = next;
            } else {
                ++it;
            }
        }
    }
    for (Requester& r : finished)
        if (r.thread.joinable()) r.thread.join();
}

int EngineEndpoint::RequesterCount() {
    std::lock_guard<std::mutex> guard(requestersLock_);
    int count = 0;
    for (const Requester& r : requesters_) count += r.done.load() ? 0 : 1;
    return count;
}

// One console's requests, in order: read a message, act, answer. Ends when the console goes,
// breaks the format's timing, or the endpoint closes.
void EngineEndpoint::Serve(Requester& requester) {
    const int fd = requester.fd.Get();
    MessageReader reader;
    char buffer[4096];
    int64_t begun = 0;
    for (;;) {
        int ready = WaitLocalSocket(fd, POLLIN, kAcceptWaitMs, wake_.Get());
        if (ready < 0 || !running_.load()) break;
        if (ready == 0) {
            if (reader.InMessage() && NowMs() - begun > kPartialMessageMs) break;
            continue;
        }
        long n = ReceiveSome(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EAGAIN) continue;
        if (n <= 0) break;
        if (!reader.InMessage()) begun = NowMs();
        bool failed = false;
        for (std::size_t used = 0; used < static_cast<std::size_t>(n) && !failed;) {
            used += reader.Feed(buffer + used, static_cast<std::size_t>(n) - used);
            std::optional<ChannelMessage> message = reader.Next();
            if (!message) continue;
            std::optional<std::string> reply = handler_ ? handler_(*message) : std::nullopt;
            if (reply && !WriteExact(fd, reply->data(), reply->size(), kWriteTimeoutMs)) failed = true;
            begun = NowMs();
        }
        if (failed) break;
    }
    requester.done.store(true);
}

int EngineEndpoint::Request(int command, const char* payload, int length, bool wantReply) {
    if (s2c_.load(std::memory_order_relaxed) < 0) return 0;
    std::string message =
        EncodeRequest(command, std::string_view(payload ? payload : "", payload ? static_cast<std::size_t>(length) : 0));
    std::unique_lock<std::mutex> guard(requestLock_);
    const int fd = s2c_.load();
    if (fd < 0) return 0;
    bool ok = WriteExact(fd, message.data(), message.size(), kWriteTimeoutMs);
    char answer[4];
    if (ok && wantReply) {
        int limit = command == kShowMessage ? kShowMessageTimeoutMs : kReplyTimeoutMs;
        ok = ReadExact(fd, answer, sizeof answer, limit, wake_.Get());
    }
    if (!ok) {
        // Out of step or gone: the console is dropped and must connect again. The accept loop
        // sees the hang-up and closes the descriptor; only that thread closes it.
        ShutdownSocket(fd);
        return 0;
    }
    return wantReply ? GetInt32(answer) : 1;
}
