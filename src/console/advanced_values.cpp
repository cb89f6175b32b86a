// Loading and storing the Advanced sheet's values.
#include "console/advanced_values.h"

#include <algorithm>
#include <filesystem>

#include "config/fixed_text.h"
#include "config/settings.h"
#include "console/number_text.h"
#include "web/web_cache.h"

namespace {

// Translates between the Settings fields and the plain values the Advanced sheet edits, turning
// most numbers into text and back. LoadAdvanced and StoreAdvanced mirror each other field by
// field, so a new setting needs a line in both. A trip through the pair can still change a value:
// switches become 0 or 1 and limits are raised to their minimum. The functions after them hold the
// cascading rules and the language list, and need no widgets.
std::string Num(long value) { return std::to_string(value); }

// The seven per-service dial switches in the page's order.
template <class S>
auto DialServiceFields(S& s) {
    // Being a template, this yields pointers to const for loading and writable ones for storing,
    // so both directions share one order. The loops run to the size of this array and use the same
    // index in dialServices, so the list must not grow beyond the seven flags there.
    return std::array{&s.DialWeb, &s.DialMail, &s.DialFTP, &s.DialTelnet, &s.DialSOCKS, &s.DialNews, &s.DialOthers};
}

}  // namespace

AdvancedValues LoadAdvanced(const Settings& s) {
    AdvancedValues v;
    v.dialEntry = s.EntrySelected;
    v.dialUserName = s.DialUserName;
    v.dialPassword = s.DialPassword;
    v.autoDisconnect = s.AutoDisconnect;
    v.idleTimeout = Num(s.IdleTimeout);
    v.autoDial = s.AutoDial;
    const auto dialFields = DialServiceFields(s);
    // Any nonzero setting counts as on. A stored 2 loads as true and goes back as 1.
    for (std::size_t i = 0; i < dialFields.size(); ++i) v.dialServices[i] = *dialFields[i] != 0;

    v.cacheTimeout = Num(s.CacheTimeout);
    v.loadFromCache = s.LoadFromCache;
    // Goes through the cache's own limit function, so the page shows the limit in force instead of
    // the raw setting. A shift by 20 turns bytes into MiB: a stored 0 gives 268435456 bytes, shown
    // as 256, and OK then writes 256.
    v.cacheMaxSize = static_cast<int>(CacheLimitBytes(s.CacheMaxSize) >> 20);

    // The general route has its own single settings, while the protocol routes are kept in arrays;
    // slot 0 brings it into the same list.
    RouteValues& all = v.routes[0];
    all.enabled = s.CascadingProxy;
    all.address = s.ProxyAddr;
    all.protocol = s.Protocol;
    all.port = Num(s.CascadePort);
    all.needAuth = s.NeedAuth;
    all.userName = s.CascadeUserName;
    all.password = s.CascadePassword;
    for (int i = 0; i < kRouteCount; ++i) {
        // Shifted by one because slot 0 is taken: Cascading[0] lands in routes[1] and Cascading[4]
        // in routes[5]. kRouteCount must therefore not exceed kShownRoutes - 1, or the index would
        // pass the end of routes.
        RouteValues& r = v.routes[static_cast<std::size_t>(i + 1)];
        r.enabled = s.Cascading[i];
        r.address = s.RouteProxyAddr[i];
        r.protocol = s.RouteProtocol[i];
        r.port = Num(s.RoutePort[i]);
        r.needAuth = s.RouteNeedAuth[i];
        r.userName = s.RouteUserName[i];
        r.password = s.RoutePassword[i];
    }

    v.saveLogs = s.SaveLogs;
    v.logPath = s.LogPath;
    v.requestURL = s.RequestURL;
    v.picInfo = s.PicInfo;
    v.saveWebTitle = s.SaveWebTitleEx;
    v.mailInfo = s.MailInfo;
    v.mailOutgoing = s.MailOutcoming;
    v.maxLine = Num(s.MaxLine);
    v.newLogDaily = s.NewLogDaily;
    v.saveUserData = s.SaveUserData;
    v.saveUserDataInterval = Num(s.SaveUserDataInterval);

    v.portSMTP = Num(s.PortSMTP);
    v.portPOP3 = Num(s.PortPOP3);
    v.antiSpamRBL = s.AntiSpamRBL;

    v.startSocks4 = s.StartSocks4;
    v.disableExternalUser = s.DisableExternalUser;
    v.serverBindIP = s.ServerBindIP;
    v.bandwidthControlType = s.BandWidthControlType;
    v.webSitesCheckInternet = s.WebSitesCheckInternet;
    v.socketIdleMinutes = IdleMinutesText(s.SocketIdleTimeout);
    v.httpXForward = s.HTTPXFORWARD;

    v.language = s.Language;
    v.startAdmin = s.StartAdmin;
    v.adminPort = Num(s.AdminPort);
    v.adminPassword = s.Password;
    v.passwordProtect = s.PasswordProtect;
    v.passwordProtectStartup = s.PasswordProtectStartup;
    v.allHide = s.AllHide;
    return v;
}

void StoreAdvanced(const AdvancedValues& v, Settings& s) {
    CopyText(s.EntrySelected, v.dialEntry);
    CopyText(s.DialUserName, v.dialUserName);
    CopyText(s.DialPassword, v.dialPassword);
    s.AutoDisconnect = v.autoDisconnect;
    s.IdleTimeout = TextToInt(v.idleTimeout);
    s.AutoDial = v.autoDial;
    const auto dialFields = DialServiceFields(s);
    for (std::size_t i = 0; i < dialFields.size(); ++i) *dialFields[i] = v.dialServices[i] ? 1 : 0;

    // A negative number is stored as 0.
    s.CacheTimeout = std::max(0, TextToInt(v.cacheTimeout));
    s.LoadFromCache = v.loadFromCache;
    // Never stores less than 1, because a stored 0 or less would be read as 256 the next time.
    s.CacheMaxSize = std::max(1, v.cacheMaxSize);

    const RouteValues& all = v.routes[0];
    s.CascadingProxy = all.enabled;
    CopyText(s.ProxyAddr, all.address);
    CopyText(s.Protocol, all.protocol);
    s.CascadePort = TextToInt(all.port);
    s.NeedAuth = all.needAuth;
    CopyText(s.CascadeUserName, all.userName);
    CopyText(s.CascadePassword, all.password);
    for (int i = 0; i < kRouteCount; ++i) {
        // Uses the same shift by one as LoadAdvanced; the two must agree or routes would trade
        // places on each OK.
        const RouteValues& r = v.routes[static_cast<std::size_t>(i + 1)];
        s.Cascading[i] = r.enabled;
        CopyText(s.RouteProxyAddr[i], r.address);
        CopyText(s.RouteProtocol[i], r.protocol);
        s.RoutePort[i] = TextToInt(r.port);
        s.RouteNeedAuth[i] = r.needAuth;
        CopyText(s.RouteUserName[i], r.userName);
        CopyText(s.RoutePassword[i], r.password);
    }

    s.SaveLogs = v.saveLogs;
    CopyText(s.LogPath, v.logPath);
    s.RequestURL = v.requestURL;
    s.PicInfo = v.picInfo;
    s.SaveWebTitleEx = v.saveWebTitle;
    s.MailInfo = v.mailInfo;
    s.MailOutcoming = v.mailOutgoing;
    s.MaxLine = TextToInt(v.maxLine);
    s.NewLogDaily = v.newLogDaily;
    s.SaveUserData = v.saveUserData;
    s.SaveUserDataInterval = TextToInt(v.saveUserDataInterval);

    s.PortSMTP = TextToInt(v.portSMTP);
    s.PortPOP3 = TextToInt(v.portPOP3);
    s.AntiSpamRBL = v.antiSpamRBL;

    s.StartSocks4 = v.startSocks4;
    s.DisableExternalUser = v.disableExternalUser;
    CopyText(s.ServerBindIP, v.serverBindIP);
    s.BandWidthControlType = v.bandwidthControlType;
    CopyText(s.WebSitesCheckInternet, v.webSitesCheckInternet);
    s.SocketIdleTimeout = IdleMinutesToSeconds(v.socketIdleMinutes);
    s.HTTPXFORWARD = v.httpXForward;

    // An empty name means that no language was chosen, so the current one stays. The other texts
    // are copied even when empty, which lets the user clear them.
    if (!v.language.empty()) CopyText(s.Language, v.language);
    s.StartAdmin = v.startAdmin;
    s.AdminPort = TextToInt(v.adminPort);
    CopyText(s.Password, v.adminPassword);
    s.PasswordProtect = v.passwordProtect;
    s.PasswordProtectStartup = v.passwordProtectStartup;
    s.AllHide = v.allHide;
}

int InitialRoute(const AdvancedValues& v) {
    // The general route wins over the others. With it off and routes 2 and 4 on, the result is 2;
    // with none on it is 0, so the result can be used as an index without a check.
    if (v.routes[0].enabled) return 0;
    for (int i = 1; i < kShownRoutes; ++i)
        if (v.routes[static_cast<std::size_t>(i)].enabled) return i;
    return 0;
}

RouteEnables EnablesFor(const AdvancedValues& v, int shown) {
    // shown must be 0 to kShownRoutes - 1; the array access does not check it.
    const RouteValues& r = v.routes[static_cast<std::size_t>(shown)];
    RouteEnables e;
    e.fields = r.enabled;
    e.login = r.enabled && r.needAuth;
    // The list is locked in one case, when the general route is shown and on. For example, route 0
    // on without authorisation gives fields true, login false, protocolList false; route 3
    // switched off gives false, false, true.
    e.protocolList = !(shown == 0 && r.enabled);
    return e;
}

void CancelAllRoutes(AdvancedValues& v) {
    // Clears just the switch, so addresses, ports and logins are still there when a route is
    // turned on again. The loop needs the reference, or it would change copies.
    for (RouteValues& r : v.routes) r.enabled = false;
}

std::vector<std::string> LanguageNames(const std::string& directory) {
    std::vector<std::string> names;
    std::error_code error;
    // With the error code, a directory that is missing or cannot be opened gives an empty list and
    // no exception.
    for (const auto& entry : std::filesystem::directory_iterator(directory, error)) {
        const std::filesystem::path& p = entry.path();
        // The extension must match in case too: "English.ini" gives "English", while "English.INI"
        // is left out.
        if (entry.is_regular_file(error) && p.extension() == ".ini") names.push_back(p.stem().string());
    }
    // Directory order is unspecified, so the names are sorted here, by character code: capitals
    // come before small letters.
    std::sort(names.begin(), names.end());
    return names;
}
