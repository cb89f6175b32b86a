// The one-pass reader of AccInfo.ini's User sections, the site lists of the web filters and
// the helpers the account store shares with them.
#include <cstdio>
#include <cstring>
#include <unordered_set>

#include "accounts/group_rule.h"
#include "accounts/store_state.h"
#include "platform/file_io.h"

namespace {

constexpr std::size_t kMaxIniLine = 4095;
constexpr std::size_t kMaxSiteLine = 4096;
constexpr std::size_t kMaxAccInfoSize = 256u << 20;
constexpr std::size_t kMaxSiteFileSize = 16u << 20;

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view TrimLeft(std::string_view s) {
    while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
    return s;
}

std::string_view TrimRight(std::string_view s) {
    while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
    return s;
}

unsigned char LowerAscii(char c) {
    unsigned char u = static_cast<unsigned char>(c);
    return (u >= 'A' && u <= 'Z') ? static_cast<unsigned char>(u + ('a' - 'A')) : u;
}

// Calls take(line) for each line of text, the line end ("\n" or "\r\n") removed, cut at an
// embedded NUL and to limit characters (the rest of an over-long line is dropped).
template <typename Take>
void ForEachLine(std::string_view text, std::size_t limit, Take take) {
    while (!text.empty()) {
        std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        std::size_t nul = line.find('\0');
        if (nul != std::string_view::npos) line = line.substr(0, nul);
        if (line.size() > limit) line = line.substr(0, limit);
        take(line);
    }
}

}  // namespace

std::size_t NameHash::operator()(std::string_view name) const noexcept {
    std::size_t h = 1469598103934665603ull;
    for (char c : name) {
        h ^= LowerAscii(c);
        h *= 1099511628211ull;
    }
    return h;
}

bool NameEqual::operator()(std::string_view a, std::string_view b) const noexcept {
    return SameAccountName(a, b);
}

void AccountTable::Index() {
    firstByName.clear();
    firstByName.reserve(list.size());
    for (std::size_t i = 0; i < list.size(); ++i)
        firstByName.try_emplace(std::string(list[i].UserName), static_cast<int>(i));
}

const Account* AccountTable::Find(std::string_view name) const {
    auto it = firstByName.find(name);
    return it == firstByName.end() ? nullptr : &list[static_cast<std::size_t>(it->second)];
}

bool AccountIniCache::Load(const std::string& path) {
    std::string text;
    bool ok = ReadRegularFile(path, kMaxAccInfoSize, text);
    Parse(std::move(text));
    return ok;
}

void AccountIniCache::Parse(std::string text) {
    sections_.clear();
    text_ = std::move(text);
    Section* section = nullptr;  // none before the first section header
    ForEachLine(text_, kMaxIniLine, [&](std::string_view line) {
        std::size_t open = line.find('[');
        std::size_t close = line.rfind(']');
        // A line with "[" and "]" names a section, except "][" and except a line whose "=" comes
        // before the "[": that is a value holding brackets (a user named "a[1]"), and taking it
        // for a section would scatter the rest of the account into a section of its own.
        if (open != std::string_view::npos && close != std::string_view::npos && close > open &&
            line.substr(0, open).find('=') == std::string_view::npos) {
            section = &sections_[line.substr(open + 1, close - open - 1)];
            return;
        }
        if (section == nullptr) return;
        std::size_t eq = line.find('=');
        if (eq == std::string_view::npos) return;
        std::string_view key = TrimRight(TrimLeft(line.substr(0, eq)));
        if (key.empty()) return;
        std::string_view value = TrimLeft(line.substr(eq + 1));
        std::size_t cut = value.size();
        for (std::string_view marker : {"\t#", " #", "\t//", " //"}) {
            std::size_t at = value.find(marker);
            if (at < cut) cut = at;
        }
        value = TrimRight(value.substr(0, cut));
        if (value.empty()) return;
        section->entries.emplace_back(key, value);
    });
}

std::string_view AccountIniCache::Section::Get(std::string_view key) const {
    // From the end, so that a later duplicate wins.
    for (auto it = entries.rbegin(); it != entries.rend(); ++it)
        if (it->first == key) return it->second;
    return {};
}

const AccountIniCache::Section* AccountIniCache::FindSection(std::string_view name) const {
    auto it = sections_.find(name);
    return it == sections_.end() ? nullptr : &it->second;
}

std::string_view AccountIniCache::Get(std::string_view section, std::string_view key) const {
    const Section* s = FindSection(section);
    return s == nullptr ? std::string_view() : s->Get(key);
}

std::size_t AccountIniCache::Size() const {
    std::size_t count = 0;
    for (const auto& [name, section] : sections_) {
        std::unordered_set<std::string_view> keys;
        for (const auto& entry : section.entries) keys.insert(entry.first);
        count += keys.size();
    }
    return count;
}

std::string BuildSiteList(const WebFilterRecord& filter) {
    std::string_view siteFilter(filter.SiteFilter, ::strnlen(filter.SiteFilter, sizeof filter.SiteFilter));
    if (siteFilter.empty()) return {};
    std::string content;
    if (!ReadRegularFile(std::string(siteFilter), kMaxSiteFileSize, content)) return std::string(siteFilter);
    std::string list;
    ForEachLine(content, kMaxSiteLine, [&list](std::string_view line) {
        if (line.empty()) return;
        list.append(line);
        if (line.back() != ';') list.push_back(';');
    });
    return list;
}

std::string NumberedSection(const char* prefix, int n) {
    char name[64];
    std::snprintf(name, sizeof name, n < 1000 ? "%s%03d" : "%s%d", prefix, n);
    return name;
}
