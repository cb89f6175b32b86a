// Splitting request-log lines into the analysis list's fields and the filter that decides which
// lines are listed. Pure: no I/O, no widgets; a line is bytes (no encoding is assumed).
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

// The list's columns, in their order.
enum LogColumn {
    kColTime,
    kColAddress,
    kColUser,
    kColProtocol,
    kColAction,
    kColContent,
    kColUrl,
    kLogColumns
};

// Longest line the analysis looks at (its line end not counted); the rest of a longer line is
// dropped, never read as a line of its own.
inline constexpr std::size_t kMaxAnalysedLine = 4096;
// "[" + the 19-character time stamp + "] ": anything shorter carries no fields.
inline constexpr std::size_t kMinAnalysedLine = 22;

// What the user asked for; an empty field filters nothing. Texts are UTF-8 as typed.
struct LogFilter {
    std::string user;      // equal to the user, case ignored
    std::string protocol;  // equal to the protocol, case ignored
    std::string text;      // occurs in time, address, user, protocol, action or content, case kept
};

// The seven cells of one listed line, views into the line given to AnalyseLogLine.
using LogFields = std::array<std::string_view, kLogColumns>;

// One line of the file without its "\n" (a "\r" before it is removed here; the line is cut to
// kMaxAnalysedLine first). The cells when the line is listed under filter, nothing when it is
// skipped: too short, not in the log's "[time] " form, no protocol, or filtered out.
std::optional<LogFields> AnalyseLogLine(std::string_view line, const LogFilter& filter);

// Equality without regard to case: ASCII letters directly; texts with other characters as
// UTF-8 (bytes that are not UTF-8 compare as replacement characters).
bool EqualsIgnoringCase(std::string_view a, std::string_view b);
