// The one-pass reader of AccInfo.ini's User sections, the site lists of the web filters and
// the helpers the account store shares with them.
#include <cstdio>
#include <cstring>

#include "accounts/store_state.h"
#include "platform/file_io.h"

namespace {

constexpr std::string_view kKeyJoin = "_____***_______";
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
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
    return true;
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
    Parse(text);
    return ok;
}

void AccountIniCache::Parse(std::string_view text) {
    values_.clear();
    std::string section;
    bool inSection = false;
    ForEachLine(text, kMaxIniLine, [&](std::string_view line) {
        std::size_t open = line.find('[');
        std::size_t close = line.rfind(']');
        // A line with "[" and "]" names a section, except "][" and except a line whose "=" comes
        // before the "[": that is a value holding brackets (a user named "a[1]"), and taking it
        // for a section would scatter the rest of the account into a section of its own.
        if (open != std::string_view::npos && close != std::string_view::npos && close > open &&
            line.substr(0, open).find('=') == std::string_view::npos) {
            section.assign(line.substr(open + 1, close - open - 1));
            inSection = true;
            return;
        }
        if (!inSection) return;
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
        std::string composite;
        composite.reserve(section.size() + kKeyJoin.size() + key.size());
        composite.append(section).append(kKeyJoin).append(key);
        values_.insert_or_assign(std::move(composite), std::string(value));
    });
}

const std::string& AccountIniCache::Get(std::string_view section, std::string_view key) const {
    static const std::string kMissing;
    std::string composite;
    composite.reserve(section.size() + kKeyJoin.size() + key.size());
    composite.append(section).append(kKeyJoin).append(key);
    auto it = values_.find(composite);
    return it == values_.end() ? kMissing : it->second;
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
