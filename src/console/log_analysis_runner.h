// Runs one log analysis at a time on a worker thread and hands its result to the thread that
// owns the runner (the user-interface thread).
#pragma once

#include <QObject>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "console/log_analysis_result.h"
#include "console/log_line_filter.h"

class LogAnalysisRunner : public QObject {
    Q_OBJECT

  public:
    explicit LogAnalysisRunner(QObject* parent = nullptr) : QObject(parent) {}
    // Cancels a running analysis and waits for its thread (it stops within one block read).
    ~LogAnalysisRunner() override;

    // Starts analysing the file at path; an analysis still running is cancelled first and its
    // result is never delivered.
    void Start(const std::string& path, const LogFilter& filter);
    void Cancel();
    bool Running() const { return running_; }

  signals:
    // On the owner's thread, once per Start that was not cancelled.
    void finished(std::shared_ptr<const AnalysisResult> result);

  private:
    std::thread worker_;
    std::shared_ptr<std::atomic<bool>> cancel_;
    uint64_t generation_ = 0;  // of the Start whose result is awaited; touched on the owner's thread only
    bool running_ = false;
};
