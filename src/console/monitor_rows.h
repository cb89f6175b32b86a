// The rules of the on-line monitor's three lists, apart from any widget: reading a request-log
// line into its cells, the trim of the scrolling log, the opening tail of the log file, the
// sort order of the account list, the merge of the client-address list, the copied row and the
// stored column widths.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The cells of one request-log line in the order of the Log tab's columns.
struct MonitorLogRow {
    std::string time;  // time of day, "hh:mm:ss"
    std::string user;
    std::string address;  // dotted IPv4
    std::string action;   // protocol word and content
};

// "[yyyy-mm-dd hh:mm:ss] address user action": nothing for a line that is only the bracketed
// stamp and its blank, or whose address is not a dotted IPv4 address.
std::optional<MonitorLogRow> ParseLogLine(std::string_view line);

// The scrolling log keeps at most this many rows; when it reaches them it is cut to the last
// kLogRowsKept before the next row is added (unless scrolling is stopped).
inline constexpr int kLogRowsLimit = 40;
inline constexpr int kLogRowsKept = 5;
// With scrolling stopped the log grows while the administrator reads it, but not without end:
// a monitor left like that through a busy day would hold millions of rows and grow until the
// console became unusable. At the ceiling the oldest kStoppedRowsDropped go at once, so the
// cost of the cut is spread over many lines.
inline constexpr int kStoppedLogRowsLimit = 20000;
inline constexpr int kStoppedRowsDropped = 2000;
// How many rows to delete from the top before a new row is added.
int LogRowsToDrop(int rowCount, bool stopScroll);

// The part of today's log file read when the monitor opens, and what is shown of it.
inline constexpr std::size_t kLogTailBytes = 20480;
inline constexpr std::size_t kLogTailLines = 20;
// The complete lines of tail (the last bytes of the file) without the first one, which may be
// cut, and of those the last kLogTailLines; line ends are removed.
std::vector<std::string> LogTailLines(std::string_view tail);

// Columns of the account list.
enum MonitorAccountColumn { kAccountName, kAccountAddress, kAccountConnections, kAccountBandwidth, kAccountBytes };
// "%d/%d" of the account's sessions and its connection limit.
std::string ConnectionsCell(int sessions, int maxConn);
// The "Bandwidth" cell: the bytes an account moved since the previous round, as the difference
// of its totals (32-bit answers, so taken modulo 2^32). The traffic marks of the engine cannot
// give it: the main window's tick takes the delta of all accounts every second and so moves
// every account's mark. A total below the previous one (the day's counters were reset) counts
// from 0; without a previous total the engine's delta (fallback) is shown.
int64_t BytesSinceLastRound(std::optional<uint32_t> previous, uint32_t now, int64_t fallback);
// Negative, 0 or positive as cell a sorts before, with or after cell b in column: addresses as
// 32-bit numbers, "Connections" by the number after the "/", "Bandwidth" and "Bytes" as
// integers, the name as text.
int CompareAccountCells(int column, std::string_view a, std::string_view b);
// The dotted IPv4 address as a number in host order; nothing when it is not one.
std::optional<uint32_t> ParseDottedAddress(std::string_view text);
// The dotted form of an address stored in network byte order.
std::string DottedAddress(uint32_t networkOrder);

// One row of the client-address list.
struct ClientRow {
    std::string address;  // dotted
    int sessions = 0;
    std::string userName;
    bool operator==(const ClientRow&) const = default;
};
// The list after a refresh: rows still listed keep their place with the fresh count and name,
// rows no longer listed go, and newly listed addresses follow in the order of listed.
std::vector<ClientRow> MergeClientRows(const std::vector<ClientRow>& shown,
                                       const std::vector<ClientRow>& listed);

// What "Copy" puts on the clipboard: every cell followed by a tab.
std::string CopiedRow(const std::vector<std::string>& cells);

// Column widths as stored in the ListWidth section: numbers joined by ",". Missing entries take
// the defaults; a stored 0 (or anything that is not a positive number) becomes 100.
std::vector<int> ParseWidths(std::string_view stored, const std::vector<int>& defaults);
std::string JoinWidths(const std::vector<int>& widths);
