// The on-line monitor's list rules.
#include "console/monitor_rows.h"

#include <arpa/inet.h>

#include <charconv>
#include <unordered_map>

#include "runtime/host_name.h"

namespace {

// "[0000-00-00 00:00:00] ": a line of only this length carries nothing after its stamp.
constexpr std::size_t kStampLength = 22;

// Cuts the text before the first blank off the front of rest and returns it. One blank is consumed
// with it, so two blanks in a row give an empty word next; with no blank left the whole rest is
// the word and rest becomes empty.
std::string_view NextWord(std::string_view& rest) {
    const std::size_t blank = rest.find(' ');
    std::string_view word = rest.substr(0, blank);
    rest = blank == std::string_view::npos ? std::string_view() : rest.substr(blank + 1);
    return word;
}

// The leading decimal number of text (0 when there is none), like the C library's atoi.
int64_t LeadingNumber(std::string_view text) {
    std::size_t start = 0;
    while (start < text.size() && text[start] == ' ') ++start;
    int64_t value = 0;
    // On no digits or a number too large for int64_t, from_chars leaves value as it was, so the 0
    // set above is the answer. It stops at the first character that is not a digit, so "12 KB"
    // gives 12.
    std::from_chars(text.data() + start, text.data() + text.size(), value);
    return value;
}

int Sign(int64_t a, int64_t b) { return a < b ? -1 : (a > b ? 1 : 0); }

}  // namespace

std::optional<MonitorLogRow> ParseLogLine(std::string_view line) {
    if (line.size() == kStampLength) return std::nullopt;
    // The time of day runs from the first blank to the "]" that follows it.
    const std::size_t blank = line.find(' ');
    if (blank == std::string_view::npos) return std::nullopt;
    const std::size_t close = line.find(']', blank);
    if (close == std::string_view::npos) return std::nullopt;
    MonitorLogRow row;
    // In a regular stamp the blank is at index 11 and the "]" at index 20, so 20 - 11 - 1 = 8
    // characters are taken.
    row.time = std::string(line.substr(blank + 1, close - blank - 1));
    std::string_view rest = line.substr(close + 1);
    if (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
    const std::string_view address = NextWord(rest);
    // The address check is what tells a request line from other text in the log; lines that fail
    // it get no row.
    if (!ParseDottedAddress(address)) return std::nullopt;
    row.address = std::string(address);
    row.user = std::string(NextWord(rest));
    // Whatever follows the user is kept whole, blanks included.
    row.action = std::string(rest);
    return row;
}

// With scrolling on, 40 rows give 35 to drop and leave 5. Stopped, 20000 rows give 2000 and leave
// 18000. When the box is unticked after 300 rows have gathered, the next line drops 295.
int LogRowsToDrop(int rowCount, bool stopScroll) {
    if (stopScroll)
        return rowCount < kStoppedLogRowsLimit ? 0 : rowCount - kStoppedLogRowsLimit + kStoppedRowsDropped;
    if (rowCount < kLogRowsLimit) return 0;
    return rowCount - kLogRowsKept;
}

std::vector<std::string> LogTailLines(std::string_view tail) {
    std::vector<std::string> lines;
    // The first line may have begun before the part that was read.
    const std::size_t first = tail.find('\n');
    if (first == std::string_view::npos) return lines;
    std::string_view rest = tail.substr(first + 1);
    while (!rest.empty()) {
        const std::size_t end = rest.find('\n');
        if (end == std::string_view::npos) break;  // a line still being written
        std::string_view line = rest.substr(0, end);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.emplace_back(line);
        rest.remove_prefix(end + 1);
    }
    // The size check must come first: with fewer than kLogTailLines lines, end() - kLogTailLines
    // would point before the beginning.
    if (lines.size() > kLogTailLines) lines.erase(lines.begin(), lines.end() - kLogTailLines);
    return lines;
}

std::string ConnectionsCell(int sessions, int maxConn) {
    return std::to_string(sessions) + "/" + std::to_string(maxConn);
}

std::optional<uint32_t> ParseDottedAddress(std::string_view text) {
    uint32_t address = 0;
    if (!ParseDottedIpv4(text, address)) return std::nullopt;
    return address;
}

std::string DottedAddress(uint32_t networkOrder) {
    in_addr address{};
    // s_addr holds network order as well, so the value goes in without a byte swap.
    address.s_addr = networkOrder;
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &address, text, sizeof text);
    return text;
}

int64_t BytesSinceLastRound(std::optional<uint32_t> previous, uint32_t now, int64_t fallback) {
    if (!previous) return fallback;
    // A smaller total is handled before the subtraction, so that cannot wrap: 1000 then 1500 gives
    // 500, 1000 then 300 gives 300.
    if (now < *previous) return now;
    return now - *previous;
}

int CompareAccountCells(int column, std::string_view a, std::string_view b) {
    switch (column) {
        case kAccountAddress:
            // A cell that is not an address counts as 0 and so sorts before real addresses.
            return Sign(ParseDottedAddress(a).value_or(0), ParseDottedAddress(b).value_or(0));
        case kAccountConnections: {
            // Compares the limits, not the sessions: "3/10" sorts after "5/9" because 10 is more
            // than 9. A cell without a slash counts as 0.
            auto afterSlash = [](std::string_view cell) {
                const std::size_t slash = cell.find('/');
                return LeadingNumber(slash == std::string_view::npos ? std::string_view()
                                                                     : cell.substr(slash + 1));
            };
            return Sign(afterSlash(a), afterSlash(b));
        }
        case kAccountBandwidth:
        case kAccountBytes:
            return Sign(LeadingNumber(a), LeadingNumber(b));
        default:
            return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
    }
}

// Works in two passes, first over shown to keep the places, then over listed for the newcomers.
// Shown A, B, C with listed C, D, A gives A, C, D.
std::vector<ClientRow> MergeClientRows(const std::vector<ClientRow>& shown,
                                       const std::vector<ClientRow>& listed) {
    std::unordered_map<std::string, const ClientRow*> byAddress;
    // For an address listed twice emplace keeps the first row. The map points into listed, which
    // must stay unchanged while it is used.
    for (const ClientRow& row : listed) byAddress.emplace(row.address, &row);
    std::vector<ClientRow> merged;
    merged.reserve(listed.size());
    std::unordered_map<std::string, bool> kept;
    for (const ClientRow& row : shown) {
        auto it = byAddress.find(row.address);
        if (it == byAddress.end() || kept.count(row.address)) continue;
        merged.push_back(*it->second);
        kept[row.address] = true;
    }
    for (const ClientRow& row : listed)
        if (!kept.count(row.address)) {
            merged.push_back(row);
            kept[row.address] = true;
        }
    return merged;
}

std::string CopiedRow(const std::vector<std::string>& cells) {
    std::string text;
    for (const std::string& cell : cells) text.append(cell).push_back('\t');
    return text;
}

// Overwrites a copy of the defaults from the left. With defaults 60, 70, 100, 200 the text
// "80,,abc" gives 80, 100, 100, 200: the empty and the lettered field become 100, and the fourth
// was not stored.
std::vector<int> ParseWidths(std::string_view stored, const std::vector<int>& defaults) {
    std::vector<int> widths = defaults;
    std::size_t index = 0;
    while (!stored.empty() && index < widths.size()) {
        const std::size_t comma = stored.find(',');
        const std::string_view field = stored.substr(0, comma);
        const int64_t value = LeadingNumber(field);
        // Widths of 10000 and more are refused too, so a damaged entry cannot make a column
        // endlessly wide.
        widths[index++] = value > 0 && value < 10000 ? static_cast<int>(value) : 100;
        if (comma == std::string_view::npos) break;
        stored.remove_prefix(comma + 1);
    }
    return widths;
}

std::string JoinWidths(const std::vector<int>& widths) {
    std::string text;
    for (std::size_t i = 0; i < widths.size(); ++i) {
        if (i) text.push_back(',');
        text += std::to_string(widths[i]);
    }
    return text;
}
