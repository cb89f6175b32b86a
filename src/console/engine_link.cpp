// Requests to the engine on the link's worker thread.
#include "console/engine_link.h"

#include "host/channel_messages.h"
#include "host/console_session.h"
#include "host/dialup.h"

// Runs requests to the engine one after another on a single worker thread, so the posting thread
// does not wait for them. Post queues a job under lock_ and wakes Serve, which takes it out and
// runs it. The destructor drops waiting jobs but waits for the running one. worker_ is the last
// member, so all that Serve uses exists before the thread starts.
EngineLink::EngineLink(ConsoleSession* session) : session_(session), worker_([this] { Serve(); }) {}

EngineLink::~EngineLink() {
    {
        std::lock_guard<std::mutex> guard(lock_);
        closing_ = true;
        jobs_.clear();
    }
    wake_.notify_all();
    worker_.join();
}

bool EngineLink::Post(std::function<void()> job) {
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (closing_ || jobs_.size() >= kMaxJobs) return false;
        jobs_.push_back(std::move(job));
    }
    wake_.notify_one();
    return true;
}

bool EngineLink::Busy() const {
    std::lock_guard<std::mutex> guard(lock_);
    return running_ || !jobs_.empty();
}

void EngineLink::Serve() {
    std::unique_lock<std::mutex> guard(lock_);
    for (;;) {
        wake_.wait(guard, [this] { return closing_ || !jobs_.empty(); });
        if (closing_) return;
        std::function<void()> job = std::move(jobs_.front());
        jobs_.pop_front();
        running_ = true;
        // The job runs unlocked so that Post and Busy need not wait for it; running_ keeps Busy
        // true though the queue may be empty.
        guard.unlock();
        job();
        guard.lock();
        running_ = false;
    }
}

int EngineLink::Request(int command, const std::string& payload, bool wantReply) {
    if (!session_) return 0;
    return session_->Endpoint().Request(command, payload.data(), static_cast<int>(payload.size()), wantReply);
}

TickSample EngineLink::Sample(bool wantBandwidth, bool wantLineState) {
    TickSample sample;
    sample.sessions = Request(kSessionCount);
    sample.users = Request(kOnlineUserCount);
    // The empty user name asks for the bytes of all accounts.
    if (wantBandwidth) sample.bytes = static_cast<uint32_t>(Request(kTrafficDelta, TextField("", kUserNameField)));
    // With sessions open the line is not queried and lineUp stays false.
    if (wantLineState && sample.sessions <= 0) sample.lineUp = IsDialConnected();
    return sample;
}
