// The console's side of the channel, off the user-interface thread: requests to the engine run
// on one worker thread in the order they were posted, so a slow or vanished engine never holds
// up the window; results come back to the window through queued calls.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

class ConsoleEndpoint;
class ConsoleSession;

// One tick's view of the engine; every count is 0 when the engine could not be asked.
struct TickSample {
    int sessions = 0;
    int users = 0;
    uint32_t bytes = 0;   // since the previous sample, all accounts
    bool lineUp = false;  // the dial-up line (asked only when requested)
};

class EngineLink {
public:
    // session may be null (no engine: every request answers 0). It must outlive the link.
    explicit EngineLink(ConsoleSession* session);
    ~EngineLink();
    EngineLink(const EngineLink&) = delete;
    EngineLink& operator=(const EngineLink&) = delete;

    // Queues job for the worker; false (job dropped) when the queue is full or closing.
    bool Post(std::function<void()> job);
    // Whether jobs are waiting or running.
    bool Busy() const;

    // Called on the worker thread only (inside posted jobs).
    int Request(int command, const std::string& payload = {}, bool wantReply = true);
    TickSample Sample(bool wantBandwidth, bool wantLineState);
    ConsoleSession* Session() const { return session_; }

private:
    void Serve();

    static constexpr std::size_t kMaxJobs = 32;
    ConsoleSession* session_;
    mutable std::mutex lock_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> jobs_;
    bool running_ = false;  // a job is being run
    bool closing_ = false;
    std::thread worker_;
};
