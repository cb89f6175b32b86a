// The analysis list's column widths as kept in the main INI file: seven numbers joined by ",".
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "console/log_line_filter.h"

using LogListWidths = std::array<int, kLogColumns>;

inline constexpr LogListWidths kDefaultLogListWidths = {120, 100, 80, 50, 50, 200, 200};

// The widths of a stored value. A stored 0 becomes 100; a missing or unreadable number (or one
// no list could show) keeps the default width of its column.
LogListWidths ParseLogListWidths(std::string_view stored);
std::string JoinLogListWidths(const LogListWidths& widths);
