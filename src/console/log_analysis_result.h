// What one analysis of a request-log file produces: the listed rows (their bytes kept in a few
// large blocks rather than a string per cell), and the summary of those rows.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "console/log_line_filter.h"

// Append-only storage for line bytes; what Store returns stays valid while the arena lives,
// also when the arena is moved.
class TextArena {
  public:
    const char* Store(std::string_view text);

  private:
    static constexpr std::size_t kBlockSize = 1 << 20;  // holds many lines of kMaxAnalysedLine
    std::vector<std::unique_ptr<char[]>> blocks_;
    std::size_t used_ = kBlockSize;  // no room until the first block exists
};

// One listed line: its cells as offsets into the stored line (a line is at most
// kMaxAnalysedLine bytes, so 16 bits hold every offset).
struct LogRow {
    const char* base = nullptr;
    std::array<uint16_t, kLogColumns> start{};
    std::array<uint16_t, kLogColumns> size{};

    std::string_view Cell(int column) const { return {base + start[column], size[column]}; }
};

// A name and how many listed rows carry it.
using NameCount = std::pair<std::string, std::size_t>;

struct LogSummary {
    std::array<std::size_t, 24> perHour{};  // by the hour of the row's time
    std::vector<NameCount> topUsers;        // most rows first, at most kTopCount
    std::vector<NameCount> topSites;        // hosts of the URL column, the same way
};

inline constexpr std::size_t kTopCount = 10;

struct AnalysisResult {
    bool opened = false;        // false: the file could not be read; nothing else is set
    std::size_t linesRead = 0;  // every line of the file, listed or not
    TextArena arena;
    std::vector<LogRow> rows;  // in file order
    LogSummary summary;
};

// The host of a URL cell ("http://user@Host:8080/path" gives "host"), lower-cased; empty
// when what is there is not a host name or address.
std::string SiteOfUrl(std::string_view url);
// Counts the rows per hour, per user and per site.
LogSummary SummariseRows(const std::vector<LogRow>& rows);
