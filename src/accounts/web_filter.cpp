// The site, URL and content filters of an account's web filter, and their notices.
//
// The filter is found through the slot's session user and the first account of that name. The
// records and site lists are read from the immutable snapshot, so nothing is held while the
// patterns are tested or a notice is sent.
#include <cstring>
#include <initializer_list>
#include <memory>
#include <string_view>

#include "accounts/account_manager.h"
#include "accounts/store_state.h"
#include "accounts/wildcard.h"
#include "config/text_lookup.h"

namespace {

constexpr std::size_t kNoticeLimit = 4096;
constexpr std::size_t kPatternLimit = 4096;
constexpr int kDiscardLimit = 4096;

constexpr const char* kSiteNotice =
    "<pre>\r\nThe site is blocked by web site filter.\r\nAccount Name: %s\r\nSite: %s\r\nReferer: %s\r\n"
    "Filter Name: %s\r\nFilter Type: %s\r\nFilter: %s\r\n</pre>";
constexpr const char* kUrlNotice =
    "<pre>\r\nThe site is blocked by web URL filter.\r\nAccount Name: %s\r\nURL: %s\r\nFilter Name: %s\r\n"
    "Filter: %s\r\n</pre>";
constexpr const char* kContentNotice =
    "<pre>\r\nThe site is blocked by web content filter.\r\nAccount Name: %s\r\nFilter Name: %s\r\nFilter: "
    "%s\r\n</pre>";

template <std::size_t N>
std::string_view FieldText(const char (&field)[N]) {
    return std::string_view(field, ::strnlen(field, N));
}

// Fills the "%s" places of a (translated) notice in order, "%%" giving "%"; any other
// directive is copied as it stands, so a language file cannot make the formatting read
// arguments that are not there. The result holds at most limit - 1 characters.
std::string FormatNotice(std::string_view format, std::initializer_list<std::string_view> args,
                         std::size_t limit = kNoticeLimit) {
    std::string out;
    const std::string_view* next = args.begin();
    for (std::size_t i = 0; i < format.size() && out.size() < limit - 1; ++i) {
        if (format[i] == '%' && i + 1 < format.size()) {
            if (format[i + 1] == 's') {
                if (next != args.end()) out.append(*next++);
                ++i;
                continue;
            }
            if (format[i + 1] == '%') {
                out.push_back('%');
                ++i;
                continue;
            }
        }
        out.push_back(format[i]);
    }
    if (out.size() > limit - 1) out.resize(limit - 1);
    return out;
}

// Calls take(item) for each text between ";" separators (an empty text gives one empty item).
template <typename Take>
bool AnyItem(std::string_view list, Take take) {
    while (true) {
        std::size_t semi = list.find(';');
        if (take(list.substr(0, semi))) return true;
        if (semi == std::string_view::npos) return false;
        list.remove_prefix(semi + 1);
    }
}

// The pattern in a NUL-terminated buffer for WildcardMatch, cut as the fixed buffer cuts it.
// Taken on the heap (make_unique_for_overwrite) once a filter is on: the checks run on every
// request, and a 4 KiB frame would push all their calls that much deeper into the stack.
struct PatternBuffer {
    char text[kPatternLimit + 8];
    void Set(std::string_view prefix, std::string_view item, std::string_view suffix) {
        std::size_t room = kPatternLimit - 1;
        std::size_t n = 0;
        for (std::string_view part : {prefix, item, suffix}) {
            std::size_t take = part.size() < room - n ? part.size() : room - n;
            std::memcpy(text + n, part.data(), take);
            n += take;
        }
        text[n] = '\0';
    }
};

// "http://host:8080/path" -> "host:8080"; "http://host/path" -> "host:80"; no "//" -> "".
std::string RefererSite(const char* referer) {
    if (referer == nullptr) return {};
    std::string_view r(referer);
    std::size_t slashes = r.find("//");
    if (slashes == std::string_view::npos) return {};
    std::string_view rest = r.substr(slashes + 2);
    std::string host(rest.substr(0, rest.find('/')));
    if (host.find(':') == std::string::npos) host += ":80";
    return host;
}

// The filter of the slot's account; the snapshot keeps the record and site list alive.
struct FilterMatch {
    std::shared_ptr<const FilterList> filters;
    const WebFilterRecord* record = nullptr;
    const std::string* siteList = nullptr;
    std::string accountName;
};

// The first account of the session's user name and its filter; false when there is none.
template <typename Store>
bool FindFilter(const Store& store, const std::string& userName, FilterMatch& match) {
    std::shared_ptr<const AccountTable> accounts;
    std::shared_ptr<const FilterList> filters;
    {
        std::lock_guard<std::mutex> guard(store.mutex);
        accounts = store.accounts;
        filters = store.filters;
    }
    const Account* account = accounts->Find(userName);
    if (account == nullptr) return false;
    int index = account->WebFilter;
    if (index < 0 || static_cast<std::size_t>(index) >= filters->records.size()) return false;
    match.record = &filters->records[static_cast<std::size_t>(index)];
    match.siteList = index < static_cast<int>(filters->siteLists.size())
                         ? &filters->siteLists[static_cast<std::size_t>(index)]
                         : nullptr;
    match.accountName = FieldText(account->UserName);
    match.filters = std::move(filters);
    return true;
}

// Reads and drops what the client has already sent, then sends the notice; send errors do not
// matter (the request is blocked either way).
void SendNotice(ListeningService& io, const JobSlot& slot, const std::string& notice) {
    int sock = slot.socket.load();
    if (sock < 0) return;
    if (io.WaitReadable(sock, 0) == 1) {
        auto discard = std::make_unique_for_overwrite<char[]>(kDiscardLimit);
        int length = kDiscardLimit;
        io.RecvTimed(sock, discard.get(), length, 0);
    }
    io.SendRefusal(sock, notice.c_str());
}

}  // namespace

int AccountManager::CheckSiteFilter(JobSlot& slot, const char* host, int port, const char* referer) {
    std::string userName;
    if (!FindSessionUser(slot, userName)) return 0;
    FilterMatch match;
    if (!FindFilter(*store_, userName, match)) return 0;
    const WebFilterRecord& f = *match.record;
    if (!f.EnableSiteFilter) return 0;

    std::string site = std::string(host ? host : "") + ":" + std::to_string(port);
    std::string_view patterns = match.siteList && !match.siteList->empty() ? std::string_view(*match.siteList)
                                                                           : FieldText(f.SiteFilter);
    bool permit = f.SiteFilterModel == 0;
    std::string refererSite = permit ? RefererSite(referer) : std::string();

    if (permit && slot.service != nullptr && slot.service->ServiceKind() == kKindSocks && port != 80)
        return 0;

    auto pattern = std::make_unique_for_overwrite<PatternBuffer>();
    bool matched = AnyItem(patterns, [&](std::string_view item) {
        item = item.substr(0, kPatternLimit);
        pattern->Set("", item, item.find(':') == std::string_view::npos ? ":*" : "");
        return WildcardMatch(site.c_str(), pattern->text) || WildcardMatch(refererSite.c_str(), pattern->text);
    });
    if (matched == permit) return 0;

    std::string_view shownFilter = permit ? patterns : std::string_view(pattern->text);
    std::string notice = FormatNotice(TranslateText(kSiteNotice),
                                      {match.accountName, site, referer ? referer : "", FieldText(f.Name),
                                       permit ? "Permit" : "Disable", shownFilter});
    SendNotice(slot.service ? *slot.service : *this, slot, notice);
    return 1;
}

int AccountManager::CheckUrlFilter(JobSlot& slot, const char* url) {
    std::string userName;
    if (!FindSessionUser(slot, userName)) return 0;
    FilterMatch match;
    if (!FindFilter(*store_, userName, match)) return 0;
    const WebFilterRecord& f = *match.record;
    if (!f.EnableURLFilter || url == nullptr) return 0;

    auto pattern = std::make_unique_for_overwrite<PatternBuffer>();
    bool matched = AnyItem(FieldText(f.URLFilter), [&](std::string_view item) {
        // An empty item ("", a trailing ";", ";;") names no URL; as a pattern it would be "**".
        if (item.empty()) return false;
        pattern->Set(item.find("//") == std::string_view::npos ? "*" : "", item, "*");
        return WildcardMatch(url, pattern->text);
    });
    if (!matched) return 0;
    std::string notice =
        FormatNotice(TranslateText(kUrlNotice), {match.accountName, url, FieldText(f.Name), pattern->text});
    SendNotice(slot.service ? *slot.service : *this, slot, notice);
    return 1;
}

int AccountManager::CheckContentFilter(JobSlot& slot, const char* text) {
    std::string userName;
    if (!FindSessionUser(slot, userName)) return 0;
    FilterMatch match;
    if (!FindFilter(*store_, userName, match)) return 0;
    const WebFilterRecord& f = *match.record;
    if (!f.EnableContentFilter || text == nullptr) return 0;

    std::string_view block(text);
    std::string_view word;
    bool matched = AnyItem(FieldText(f.ContentFilter), [&](std::string_view item) {
        if (item.empty() || block.find(item) == std::string_view::npos) return false;
        word = item;
        return true;
    });
    if (!matched) return 0;
    std::string notice =
        FormatNotice(TranslateText(kContentNotice), {match.accountName, FieldText(f.Name), word});
    SendNotice(slot.service ? *slot.service : *this, slot, notice);
    return 1;
}
