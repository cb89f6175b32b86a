// The engine end of the console channel (server role): three Unix-domain sockets in the
// runtime directory. Consoles send requests on QorvaneC2S, the engine sends its own on
// QorvaneS2C to the one attached console, and a connection to QorvaneAdmin drops the current
// console so that a new one can take over.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <functional>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "host/channel_messages.h"
#include "runtime/unique_fd.h"

class EngineEndpoint {
public:
    // Answers one request: the reply bytes, or nothing for a command without reply.
    using Handler = std::function<std::optional<std::string>(const ChannelMessage&)>;

    static EngineEndpoint& Instance();
    ~EngineEndpoint();

    // Listens in dir, allowing root, this user and the members of group ((gid_t)-1: none).
    // True when listening (also when it already was); false when the sockets are owned by a
    // running engine of another process, or cannot be made.
    bool Open(const std::string& dir, gid_t group, Handler handler);
    // Stops listening, drops every console, waits for every thread of the endpoint.
    void Close();
    bool IsOpen() const { return running_.load(); }

    // Engine to console: header and payload on QorvaneS2C; with wantReply the 4-byte answer.
    // 0 when no console is attached or the channel failed (the console is then dropped); 1
    // after a send without reply. Safe from any thread; requests are serialised.
    int Request(int command, const char* payload, int length, bool wantReply);
    bool ConsoleAttached() const { return s2c_.load() >= 0; }
    // Number of request connections being served (for tests and status).
    int RequesterCount();

private:
    struct Requester {
        UniqueFd fd;
        std::thread thread;
        std::atomic<bool> done{false};
    };

    EngineEndpoint() = default;
    void AcceptLoop();
    void AcceptRequester();
    void AcceptConsoleEvents();
    void AcceptTakeOver();
    void Serve(Requester& requester);
    void DropConsole();
    void CloseConsoleEvents();
    void ReapRequesters(bool all);
    bool Allowed(int fd, const char* channel);

    std::atomic<bool> running_{false};
    std::mutex openLock_;
    Handler handler_;
    gid_t group_ = static_cast<gid_t>(-1);
    std::string dir_;
    UniqueFd c2sListener_, s2cListener_, adminListener_;
    UniqueFd wake_;  // eventfd: readable once Close begins
    std::thread acceptor_;
    std::mutex requestersLock_;
    std::list<Requester> requesters_;
    std::mutex requestLock_;  // one engine-to-console request at a time
    std::atomic<int> s2c_{-1};
};
