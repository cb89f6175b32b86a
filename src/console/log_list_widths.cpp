// Column widths of the analysis list.
#include "console/log_list_widths.h"

#include <charconv>

namespace {
// Turns the column widths into comma-separated text and back. Parsing starts from the default
// widths and overwrites only the columns whose number is usable, so the caller gets a full array
// whatever was stored.
constexpr int kZeroWidth = 100;
constexpr int kWidestColumn = 10000;
}  // namespace

LogListWidths ParseLogListWidths(std::string_view stored) {
    LogListWidths widths = kDefaultLogListWidths;
    for (std::size_t column = 0; column < widths.size() && !stored.empty(); ++column) {
        const std::size_t comma = stored.find(',');
        std::string_view item = stored.substr(0, comma);
        stored = comma == std::string_view::npos ? std::string_view() : stored.substr(comma + 1);
        while (!item.empty() && item.front() == ' ') item.remove_prefix(1);
        int value = 0;
        const auto [end, error] = std::from_chars(item.data(), item.data() + item.size(), value);
        // A skipped item still uses up its column: "150,,abc,0" gives 150, the defaults 100 and
        // 80, then 100 for the zero. Numbers too large for int end here too.
        if (error != std::errc() || end == item.data()) continue;
        if (value == 0) value = kZeroWidth;
        if (value > 0 && value <= kWidestColumn) widths[column] = value;
    }
    return widths;
}

std::string JoinLogListWidths(const LogListWidths& widths) {
    std::string text;
    for (std::size_t i = 0; i < widths.size(); ++i) {
        if (i > 0) text += ',';
        text += std::to_string(widths[i]);
    }
    return text;
}
