// The summary shown beside the list and in the report: requests per hour, top users, top sites.
#include <algorithm>
#include <cstring>
#include <unordered_map>

#include "console/log_analysis_result.h"

// Stores text in shared blocks and condenses analysed rows into a summary. Store places texts one
// after another in the last block, and growing the list of blocks moves only the owning pointers,
// so addresses handed out earlier stay valid. SummariseRows walks the rows once, using HourOf and
// SiteOfUrl to count hours, users and sites, and Top then cuts the user and site counts down to
// the leading entries.
const char* TextArena::Store(std::string_view text) {
    if (text.size() > kBlockSize - used_) {
        blocks_.push_back(std::make_unique<char[]>(std::max(kBlockSize, text.size())));
        used_ = 0;
    }
    char* at = blocks_.back().get() + used_;
    if (!text.empty()) std::memcpy(at, text.data(), text.size());
    used_ += text.size();
    return at;
}

namespace {

bool IsHostCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_';
}

// The hour of "YYYY-MM-DD hh:mm:ss", or -1.
int HourOf(std::string_view time) {
    // Thirteen characters reach just past the two hour digits, so minutes and seconds are not
    // needed.
    if (time.size() < 13) return -1;
    const char a = time[11], b = time[12];
    if (a < '0' || a > '9' || b < '0' || b > '9') return -1;
    const int hour = (a - '0') * 10 + (b - '0');
    return hour < 24 ? hour : -1;
}

template <typename Map>
std::vector<NameCount> Top(const Map& counts) {
    std::vector<NameCount> all;
    all.reserve(counts.size());
    for (const auto& [name, count] : counts) all.emplace_back(std::string(name), count);
    const auto more = [](const NameCount& a, const NameCount& b) {
        // Equal counts are ordered by name; otherwise their order would depend on how the hash map
        // happens to iterate.
        return a.second != b.second ? a.second > b.second : a.first < b.first;
    };
    const std::size_t n = std::min(all.size(), kTopCount);
    std::partial_sort(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(n), all.end(), more);
    all.resize(n);
    return all;
}

}  // namespace

std::string SiteOfUrl(std::string_view url) {
    const std::size_t scheme = url.find("://");
    if (scheme != std::string_view::npos) url.remove_prefix(scheme + 3);
    url = url.substr(0, url.find_first_of("/?#"));
    const std::size_t at = url.rfind('@');
    if (at != std::string_view::npos) url.remove_prefix(at + 1);
    url = url.substr(0, url.find(':'));
    std::string host;
    host.reserve(url.size());
    for (char c : url) {
        c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
        // One character outside the host set rejects the whole name, and SummariseRows then counts
        // no site for that row.
        if (!IsHostCharacter(c)) return {};
        host += c;
    }
    return host;
}

LogSummary SummariseRows(const std::vector<LogRow>& rows) {
    LogSummary summary;
    // These keys are views into the rows' text, which must stay put until Top has copied the
    // names. Sites need owned keys, since SiteOfUrl builds a new string.
    std::unordered_map<std::string_view, std::size_t> users;
    std::unordered_map<std::string, std::size_t> sites;
    std::string site;
    for (const LogRow& row : rows) {
        const int hour = HourOf(row.Cell(kColTime));
        if (hour >= 0) ++summary.perHour[static_cast<std::size_t>(hour)];
        // Counted before the URL check, so rows without a URL still add to their user.
        ++users[row.Cell(kColUser)];
        const std::string_view url = row.Cell(kColUrl);
        if (url.empty()) continue;
        site = SiteOfUrl(url);
        if (!site.empty()) ++sites[site];
    }
    summary.topUsers = Top(users);
    summary.topSites = Top(sites);
    return summary;
}
