// Carries the engine's request-log lines from the channel's reader thread to the window on the
// user-interface thread. The reader does not wait for the window, so lines that come faster
// than the window takes them (a flood of requests, or a window busy for a while) would pile up
// in the event queue without end. Here at most kMaxPendingLines wait, the oldest giving way to
// new ones, and one queued call hands over all that are waiting.
#pragma once

#include <QString>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

class LogLineRelay {
  public:
    static constexpr std::size_t kMaxPendingLines = 4096;
    using Deliver = std::function<void(const QString& line)>;

    // deliver runs on the application's thread, once per line, in arrival order.
    explicit LogLineRelay(Deliver deliver);
    // Lines still waiting are dropped; a queued hand-over that runs later does nothing.
    ~LogLineRelay();
    LogLineRelay(const LogLineRelay&) = delete;
    LogLineRelay& operator=(const LogLineRelay&) = delete;

    // Any thread.
    void Push(std::string line);
    // Lines that gave way to newer ones since the relay was made.
    std::size_t Dropped() const;

  private:
    struct State {
        std::mutex lock;
        std::deque<std::string> pending;
        std::size_t dropped = 0;
        bool closed = false;
        Deliver deliver;
    };
    static void Drain(const std::shared_ptr<State>& state);

    std::shared_ptr<State> state_;
};
