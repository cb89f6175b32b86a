// Bounded hand-over of log lines to the user-interface thread.
#include "console/log_line_relay.h"

#include <QCoreApplication>
#include <QMetaObject>

LogLineRelay::LogLineRelay(Deliver deliver) : state_(std::make_shared<State>()) {
    state_->deliver = std::move(deliver);
}

LogLineRelay::~LogLineRelay() {
    std::lock_guard<std::mutex> guard(state_->lock);
    state_->closed = true;
    state_->pending.clear();
}

void LogLineRelay::Push(std::string line) {
    bool first = false;
    {
        std::lock_guard<std::mutex> guard(state_->lock);
        if (state_->closed) return;
        if (state_->pending.size() >= kMaxPendingLines) {
            state_->pending.pop_front();
            ++state_->dropped;
        }
        first = state_->pending.empty();
        state_->pending.push_back(std::move(line));
    }
    // A hand-over is already queued while lines are waiting: only the first one asks for it.
    QCoreApplication* app = QCoreApplication::instance();
    if (first && app)
        QMetaObject::invokeMethod(
            app, [state = state_] { Drain(state); }, Qt::QueuedConnection);
}

std::size_t LogLineRelay::Dropped() const {
    std::lock_guard<std::mutex> guard(state_->lock);
    return state_->dropped;
}

void LogLineRelay::Drain(const std::shared_ptr<State>& state) {
    std::deque<std::string> lines;
    {
        std::lock_guard<std::mutex> guard(state->lock);
        if (state->closed) return;
        lines.swap(state->pending);
    }
    // The window may close the relay's owner while it takes a line; the rest then go.
    for (const std::string& line : lines) {
        {
            std::lock_guard<std::mutex> guard(state->lock);
            if (state->closed) return;
        }
        state->deliver(QString::fromStdString(line));
    }
}
