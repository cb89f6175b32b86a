// The file side of the analysis: bounded block reads, no line ever held twice.
#include "console/log_file_analysis.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "runtime/unique_fd.h"

namespace {

// Reads a log block by block, cuts it into lines and keeps those that pass the filter as rows in
// the result's arena. The cancel flag is checked before each read and once more before the
// summary, so stopping waits for one block at most. The summary needs all rows and therefore comes
// last.
constexpr std::size_t kReadBlock = 1 << 20;

uint16_t Offset(std::string_view cell, std::string_view line) {
    // An empty cell may not point into the line, so its address is not used.
    return cell.empty() ? 0 : static_cast<uint16_t>(cell.data() - line.data());
}

// The fields point into the read buffer, which the next read overwrites. Their offsets are taken
// against that line first and then apply equally to the stored copy in base.
void AddRow(AnalysisResult& result, std::string_view line, const LogFields& fields) {
    line = line.substr(0, kMaxAnalysedLine);
    LogRow row;
    for (int c = 0; c < kLogColumns; ++c) {
        row.start[c] = Offset(fields[c], line);
        row.size[c] = static_cast<uint16_t>(fields[c].size());
    }
    row.base = result.arena.Store(line);
    result.rows.push_back(row);
}

// Opens path for reading only when it is a regular file: a FIFO or device named in the log
// list must not block the analysis.
UniqueFd OpenRegular(const std::string& path) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    struct stat info {};
    // Testing the open descriptor, not the path, ensures that the file checked is the file read.
    if (!fd.Valid() || ::fstat(fd.Get(), &info) != 0 || !S_ISREG(info.st_mode)) return UniqueFd();
    return fd;
}

}  // namespace

std::unique_ptr<AnalysisResult> AnalyseLogFile(const std::string& path, const LogFilter& filter,
                                               const std::atomic<bool>& cancel) {
    auto result = std::make_unique<AnalysisResult>();
    UniqueFd fd = OpenRegular(path);
    if (!fd.Valid()) return result;

    LogLineSplitter splitter;
    const auto onLine = [&](std::string_view line) {
        ++result->linesRead;
        if (auto fields = AnalyseLogLine(line, filter)) AddRow(*result, line, *fields);
    };
    std::vector<char> block(kReadBlock);
    for (;;) {
        if (cancel.load(std::memory_order_relaxed)) return nullptr;
        const ssize_t n = ::read(fd.Get(), block.data(), block.size());
        if (n < 0 && errno == EINTR) continue;
        // A fresh result discards the rows gathered before the error and leaves opened false.
        if (n < 0) return std::make_unique<AnalysisResult>();
        if (n == 0) break;
        splitter.Feed(std::string_view(block.data(), static_cast<std::size_t>(n)), onLine);
    }
    // Delivers a last line that has no "\n".
    splitter.Finish(onLine);
    if (cancel.load(std::memory_order_relaxed)) return nullptr;
    result->summary = SummariseRows(result->rows);
    result->opened = true;
    return result;
}
