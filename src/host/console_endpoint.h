// The console end of the channel (client role): requests to the engine on QorvaneC2S, and
// optionally the engine's own requests on QorvaneS2C, answered by a reader thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/channel_messages.h"
#include "host/channel_paths.h"
#include "runtime/unique_fd.h"

// What a console does with the engine's requests. Called on the reader thread.
class ConsoleEvents {
  public:
    virtual ~ConsoleEvents() = default;
    virtual void OnLogLine(const std::string& line) {}
    // Shows the self-closing box and returns when it has closed; the answer goes back.
    virtual int OnShowMessage(const std::string& caption, const std::string& text) { return 0; }
    virtual void OnReloadAccounts() {}
    // The engine side went away (stopped, or a new console took over).
    virtual void OnEngineGone() {}
};

class ConsoleEndpoint {
  public:
    ConsoleEndpoint() = default;
    ~ConsoleEndpoint() { Close(); }
    ConsoleEndpoint(const ConsoleEndpoint&) = delete;
    ConsoleEndpoint& operator=(const ConsoleEndpoint&) = delete;

    // Connects to the engine in dir. With events, also takes the engine-to-console socket and
    // serves it on a reader thread; false when the engine does not accept it within a moment
    // (another console is attached). False when the engine is not there or refuses this user.
    bool Open(const std::string& dir, ConsoleEvents* events);
    void Close();
    bool IsOpen() const { return c2s_.Valid(); }

    // Header and payload under the request lock; with wantReply the 4-byte answer. 0 when a
    // write or the answer fails or the endpoint is not open, 1 after a send without reply.
    // After a failure the request connection is replaced by a new one before this returns
    // (none when the engine is gone): an answer that comes late belongs to the old connection
    // and can never be read as the answer to a later request.
    int Request(int command, const char* payload, int length, bool wantReply);
    bool RequestClientList(std::vector<uint32_t>& addresses, std::vector<int>& counts,
                           std::vector<std::string>& names);
    bool RequestServiceList(std::vector<ServiceEntry>& services);

    // How long a request waits for its answer (kReplyTimeoutMs unless set; for tests).
    void SetReplyLimitForTests(int milliseconds) { replyLimitMs_.store(milliseconds); }

  private:
    bool ReadList(int32_t command, std::size_t entrySize, std::string& entries, int32_t& count);
    // The request connection is out of step (a reply missed or a message cut): a new one
    // replaces it. The request lock is held.
    void ReplaceRequestConnectionLocked();
    void ReadEvents();

    std::mutex requestLock_;
    std::string dir_;
    std::atomic<int> replyLimitMs_{kReplyTimeoutMs};
    UniqueFd c2s_, s2c_;
    UniqueFd wake_;
    std::thread reader_;
    ConsoleEvents* events_ = nullptr;
    std::atomic<bool> closing_{false};
};

// Asks the engine in dir to drop its current console; true when the engine confirmed it by
// closing the take-over connection.
bool RequestTakeOver(const std::string& dir);

// The runtime directory of a running engine: this user's own, else the system service's
// (also when this user is denied access to it); empty when neither has one.
std::string FindEngineDirectory();
