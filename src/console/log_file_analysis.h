// Reading a request-log file in blocks and analysing each of its lines (for a worker thread).
#pragma once

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <string_view>

#include "console/log_analysis_result.h"
#include "console/log_line_filter.h"

// Cuts blocks of a file into lines at "\n", wherever the blocks end. A line longer than
// kMaxAnalysedLine is handed on cut to that length (the rest of it dropped), so the memory
// held between blocks stays bounded whatever the file holds.
class LogLineSplitter {
  public:
    template <typename OnLine>
    void Feed(std::string_view block, OnLine&& onLine) {
        while (!block.empty()) {
            const std::size_t end = block.find('\n');
            if (end == std::string_view::npos) {
                Keep(block);
                return;
            }
            if (partial_.empty()) {
                onLine(block.substr(0, std::min(end, kMaxAnalysedLine)));  // the usual case: no copy
            } else {
                Keep(block.substr(0, end));
                onLine(std::string_view(partial_));
                partial_.clear();
            }
            block.remove_prefix(end + 1);
        }
    }
    // The last line, when the file does not end with "\n".
    template <typename OnLine>
    void Finish(OnLine&& onLine) {
        if (!partial_.empty()) onLine(std::string_view(partial_));
        partial_.clear();
    }

  private:
    void Keep(std::string_view piece) {
        if (partial_.size() < kMaxAnalysedLine)
            partial_.append(piece.substr(0, kMaxAnalysedLine - partial_.size()));
    }
    std::string partial_;
};

// Analyses the file at path. Null when cancel was set before the end; a result with opened
// false when the file is missing, not a regular file or cannot be read.
std::unique_ptr<AnalysisResult> AnalyseLogFile(const std::string& path, const LogFilter& filter,
                                               const std::atomic<bool>& cancel);
