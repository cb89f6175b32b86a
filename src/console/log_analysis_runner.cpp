// Log analysis worker.
#include "console/log_analysis_runner.h"

#include <QMetaObject>

#include "console/log_file_analysis.h"

LogAnalysisRunner::~LogAnalysisRunner() { Cancel(); }

void LogAnalysisRunner::Cancel() {
    ++generation_;  // a result already posted by the old thread is dropped on arrival
    running_ = false;
    if (cancel_) cancel_->store(true);
    if (worker_.joinable()) worker_.join();
    cancel_.reset();
}

void LogAnalysisRunner::Start(const std::string& path, const LogFilter& filter) {
    Cancel();
    cancel_ = std::make_shared<std::atomic<bool>>(false);
    running_ = true;
    const uint64_t generation = generation_;
    worker_ = std::thread([this, path, filter, generation, cancel = cancel_] {
        std::shared_ptr<const AnalysisResult> result = AnalyseLogFile(path, filter, *cancel);
        if (!result) return;
        // Queued to the owner's thread; the owner joins this thread before it is destroyed,
        // and Qt drops events posted to an object that no longer exists.
        QMetaObject::invokeMethod(
            this,
            [this, generation, result] {
                if (generation != generation_) return;
                running_ = false;
                emit finished(result);
            },
            Qt::QueuedConnection);
    });
}
