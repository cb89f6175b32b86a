// Settings::Load and Settings::Save: the main INI file to the fields and back.
#include "config/settings.h"

#include <arpa/inet.h>
#include <sys/stat.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "config/fixed_text.h"
#include "config/host_link.h"
#include "config/password_scramble.h"
#include "config/profile_file.h"
#include "config/runtime_mirrors.h"
#include "config/settings_defaults.h"
#include "config/settings_fields.h"
#include "platform/autostart.h"
#include "platform/file_io.h"
#include "platform/program_dir.h"

Settings gSettings;

namespace {

// A StringEx file is sent whole to a client; anything bigger than this is not a page.
constexpr std::size_t kMaxStringExFileSize = 4u << 20;
constexpr const char* kHotKeyPrefix = "CTRL+ALT+";

std::string FieldText(const char* text, std::size_t capacity) {
    return std::string(text, strnlen(text, capacity));
}

void ReadField(const ProfileFile& file, const FieldBinding& f) {
    switch (f.kind) {
        case FieldKind::Switch:
        case FieldKind::Number:
            *f.number = file.GetInt(f.section, f.key, f.numberDefault);
            break;
        case FieldKind::Text:
            CopyText(f.text, f.capacity, file.GetString(f.section, f.key, f.textDefault, kLongTextSize));
            break;
        case FieldKind::Scrambled:
            CopyText(f.text, f.capacity,
                     UnscramblePassword(file.GetString(f.section, f.key, "", kLongTextSize)));
            break;
    }
}

void WriteField(ProfileFile& file, const FieldBinding& f) {
    switch (f.kind) {
        case FieldKind::Switch:
            file.SetString(f.section, f.key, *f.number ? "1" : "0");
            break;
        case FieldKind::Number:
            file.SetInt(f.section, f.key, *f.number);
            break;
        case FieldKind::Text:
            file.SetString(f.section, f.key, FieldText(f.text, f.capacity));
            break;
        case FieldKind::Scrambled:
            file.SetString(f.section, f.key, ScramblePassword(FieldText(f.text, f.capacity)));
            break;
    }
}

// SocketIdleTimeout: minutes with decimals in the file, whole seconds (truncated) in memory.
int ParseIdleTimeout(const std::string& minutesText) {
    std::string_view v = minutesText;
    if (!v.empty() && v.front() == '+') v.remove_prefix(1);
    double minutes = 0;
    auto result = std::from_chars(v.data(), v.data() + v.size(), minutes, std::chars_format::general);
    if (result.ec != std::errc() || !std::isfinite(minutes)) return 0;
    double seconds = std::trunc(minutes * 60.0);
    if (seconds > 2147483647.0) return 2147483647;
    if (seconds < -2147483648.0) return -2147483647 - 1;
    return static_cast<int>(seconds);
}

// "%.1f" of the minutes, independent of the process locale (the console sets one).
std::string FormatIdleTimeout(int seconds) {
    char buffer[64];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, seconds / 60.0, std::chars_format::fixed, 1);
    return std::string(buffer, result.ptr);
}

char ReadToken(const ProfileFile& file, const char* key, const char* def) {
    std::string value = file.GetString("Token", key, def);
    return value.empty() ? '\0' : value[0];
}

// A StringEx text that names a readable regular file is replaced by the file's bytes. A name
// that is not absolute is taken in the program directory (a service's working directory is /).
std::shared_ptr<const std::string> LoadFileOfText(const std::string& text) {
    if (text.empty()) return nullptr;
    std::string path = text[0] == '/' ? text : ProgramDirectory() + "/" + text;
    std::string content;
    if (!ReadRegularFile(path, kMaxStringExFileSize, content)) return nullptr;
    return std::make_shared<const std::string>(std::move(content));
}

void ReadFileText(const ProfileFile& file, const char* key, const char* def, FileText& target) {
    std::string value = file.GetString("StringEx", key, def, kLongTextSize);
    if (value.size() >= kTextSize) value.resize(kTextSize - 1);
    // Readers take the content when there is one, else the text: a new content is published
    // before the text changes and a content is withdrawn only after it, which keeps the moment
    // in which a reader can see the text of a changing entry as short as it can be.
    std::shared_ptr<const std::string> content = LoadFileOfText(value);
    if (content) std::atomic_store(&target.fileContent, content);
    CopyText(target.text, value);
    if (!content) std::atomic_store(&target.fileContent, content);
}

// The LAN address table from LocalIP: up to ten addresses, then a 0 entry. Items that are not
// IPv4 addresses are skipped rather than stored as 255.255.255.255.
void FillInternalAddresses(const char* localIp, uint32_t (&table)[kMaxInternalAddresses + 1]) {
    std::string_view rest(localIp, strnlen(localIp, kTextSize));
    int count = 0;
    while (!rest.empty() && count < kMaxInternalAddresses) {
        std::size_t semicolon = rest.find(';');
        std::string item(rest.substr(0, semicolon));
        rest = semicolon == std::string_view::npos ? std::string_view() : rest.substr(semicolon + 1);
        std::size_t first = item.find_first_not_of(" \t");
        std::size_t last = item.find_last_not_of(" \t");
        if (first == std::string::npos) continue;
        item = item.substr(first, last - first + 1);
        in_addr address{};
        if (inet_aton(item.c_str(), &address) == 0) continue;
        table[count++] = address.s_addr;
    }
    for (int i = count; i <= kMaxInternalAddresses; ++i) table[i] = 0;
}

void ReadMap(const ProfileFile& file, Settings& s) {
    int count = file.GetInt("Map", "Count", 0);
    if (count < 0) count = 0;
    if (count > kMaxMapEntries) count = kMaxMapEntries;
    for (int n = 1; n <= kMaxMapEntries; ++n) {
        MapEntry& entry = s.mapEntries[n - 1];
        std::string suffix = std::to_string(n);
        bool used = n <= count;
        CopyText(entry.Host, used ? file.GetString("Map", "Host" + suffix, "") : std::string());
        entry.PortOut = used ? file.GetInt("Map", "PortOut" + suffix, 0) : 0;
        entry.PortIn = used ? file.GetInt("Map", "PortIn" + suffix, 0) : 0;
        entry.PortType = used ? file.GetInt("Map", "PortType" + suffix, 0) : 0;
    }
    s.MapCount = count;
}

void WriteMap(ProfileFile& file, const Settings& s) {
    int count = s.MapCount < 0 ? 0 : (s.MapCount > kMaxMapEntries ? kMaxMapEntries : s.MapCount);
    file.SetInt("Map", "Count", count);
    for (int n = 1; n <= count; ++n) {
        const MapEntry& entry = s.mapEntries[n - 1];
        std::string suffix = std::to_string(n);
        file.SetString("Map", "Host" + suffix, FieldText(entry.Host, kMapHostSize));
        file.SetInt("Map", "PortOut" + suffix, entry.PortOut);
        file.SetInt("Map", "PortIn" + suffix, entry.PortIn);
        file.SetInt("Map", "PortType" + suffix, entry.PortType);
    }
}

// AddMessage.htm and AutoProxy.pac of the program directory; a missing file leaves the text empty.
void ReadSideFiles(Settings& s) {
    std::string content;
    ReadRegularFile(ProgramDirectory() + "/AddMessage.htm", kAddMessageSize - 1, content);
    CopyText(s.addMessage, content);
    ReadRegularFile(ProgramDirectory() + "/AutoProxy.pac", kAutoProxyScriptSize, content);
    std::atomic_store(&s.autoProxyScript, std::make_shared<const std::string>(std::move(content)));
}

}  // namespace

namespace {
// Guards the LAN address tables of every Settings record (in practice the one of gSettings).
std::mutex gAddressTableMutex;
}  // namespace

void Settings::SetInternalAddresses(const uint32_t* addresses, int count) {
    uint32_t table[kMaxInternalAddresses + 1] = {};
    if (count > kMaxInternalAddresses) count = kMaxInternalAddresses;
    for (int i = 0; i < count; ++i) table[i] = addresses[i];
    std::lock_guard<std::mutex> guard(gAddressTableMutex);
    std::memcpy(internalAddresses, table, sizeof internalAddresses);
}

void Settings::CopyInternalAddresses(uint32_t (&out)[kMaxInternalAddresses + 1]) const {
    std::lock_guard<std::mutex> guard(gAddressTableMutex);
    std::memcpy(out, internalAddresses, sizeof out);
}

std::string Settings::IniPath() { return ProgramDirectory() + "/Qorvane.ini"; }

void Settings::Load() {
    ProfileFile file(IniPath());
    file.Load();  // a missing or damaged file leaves every default in force

    // The file is read once, so the order of the keys does not matter with one exception: the
    // LAN address table is taken from LocalIP only while AutoDetect still holds its value from
    // before this load (0 before the first load), because detection owns it otherwise.
    const int previousAutoDetect = AutoDetect;
    for (const FieldBinding& f : OrdinaryFields(*this)) ReadField(file, f);
    if (LogPath[0] == '\0') CopyText(LogPath, ProgramDirectory() + "/Log");

    SocketIdleTimeout = ParseIdleTimeout(file.GetString("System", "SocketIdleTimeout", "5"));
    AllHide = 0;  // stored value deliberately ignored
    autoStart = RefreshAutostartEntry(ExecutablePath()) ? 1 : 0;
    StartDNS = file.GetInt("System", "StartDNS", 1) == -1 ? 0 : 1;
    popToken = ReadToken(file, "POP3", "#");
    ftpToken = ReadToken(file, "FTP", "@");
    newsToken = ReadToken(file, "News", "#");
    if (previousAutoDetect == 0) {
        uint32_t table[kMaxInternalAddresses + 1] = {};
        FillInternalAddresses(LocalIP, table);
        int count = 0;
        while (count < kMaxInternalAddresses && table[count] != 0) ++count;
        SetInternalAddresses(table, count);
    }

    ReadFileText(file, "AuthorityFailed", kDefaultAuthorityFailed, AuthorityFailed);
    ReadFileText(file, "WebSiteForbidden", kDefaultWebSiteForbidden, WebSiteForbidden);
    ReadFileText(file, "WebContentForbidden", kDefaultWebContentForbidden, WebContentForbidden);
    ReadSideFiles(*this);

    ReadMap(file, *this);
    MaximumBandwidthChart = file.GetInt("System", "MaximumBandwidthChart", 262144);
    std::string hotKey = file.GetString("System", "HotKey", "CTRL+ALT+C");
    if (hotKey.size() > std::strlen(kHotKeyPrefix) && hotKey.rfind(kHotKeyPrefix, 0) == 0)
        HotKey = hotKey[std::strlen(kHotKeyPrefix)];

    RefreshMirrors(*this);
}

bool Settings::Save() {
    RefreshMirrors(*this);
    bool saved = false;
    {
        auto lock = LockProfileFiles();
        ProfileFile file(IniPath());
        struct stat st {};
        // Keys that Save does not own (Ver, NTUserAuth, ListWidth, ...) survive only if the current
        // file could be read; an existing file that cannot be read is left alone.
        if (!file.Load() && stat(file.Path().c_str(), &st) == 0) {
            std::fprintf(stderr, "qorvane: %s cannot be read; settings not saved\n", file.Path().c_str());
        } else {
            for (const FieldBinding& f : OrdinaryFields(*this)) WriteField(file, f);
            file.SetString("System", "SocketIdleTimeout", FormatIdleTimeout(SocketIdleTimeout));
            file.SetString("System", "AllHide", AllHide ? "1" : "0");
            file.SetString("System", "StartDNS", StartDNS ? "1" : "-1");
            file.SetString("Token", "POP3", std::string(popToken ? 1 : 0, popToken));
            file.SetString("Token", "FTP", std::string(ftpToken ? 1 : 0, ftpToken));
            file.SetString("Token", "News", std::string(newsToken ? 1 : 0, newsToken));
            file.SetString("StringEx", "AuthorityFailed", FieldText(AuthorityFailed.text, kTextSize));
            file.SetString("StringEx", "WebSiteForbidden", FieldText(WebSiteForbidden.text, kTextSize));
            file.SetString("StringEx", "WebContentForbidden", FieldText(WebContentForbidden.text, kTextSize));
            WriteMap(file, *this);
            file.SetInt("System", "MaximumBandwidthChart", MaximumBandwidthChart);
            file.SetString("System", "HotKey",
                           std::string(kHotKeyPrefix) + std::string(HotKey ? 1 : 0, HotKey));
            saved = file.Save();
            if (!saved) std::fprintf(stderr, "qorvane: cannot write %s\n", file.Path().c_str());
        }
    }
    if (autoStart)
        WriteAutostartEntry(ExecutablePath());
    else
        RemoveAutostartEntry();
    NotifySettingsChanged();
    return saved;
}

CascadeRoute Settings::GetCascadeRoute(int index) const {
    CascadeRoute route;
    GetCascadeRoute(index, route);
    return route;
}

void Settings::GetCascadeRoute(int index, CascadeRoute& route) const {
    if (index < 0 || index >= kRouteCount) return;
    route.enabled = (CascadingProxy || Cascading[index]) ? 1 : 0;
    if (CascadingProxy) {
        CopyText(route.address, FieldText(ProxyAddr, kTextSize));
        route.port = CascadePort;
        CopyText(route.protocol, FieldText(Protocol, kTextSize));
        route.needAuth = NeedAuth;
        CopyText(route.userName, FieldText(CascadeUserName, kTextSize));
        CopyText(route.password, FieldText(CascadePassword, kTextSize));
    } else {
        CopyText(route.address, FieldText(RouteProxyAddr[index], kTextSize));
        route.port = RoutePort[index];
        CopyText(route.protocol, FieldText(RouteProtocol[index], kTextSize));
        route.needAuth = RouteNeedAuth[index];
        CopyText(route.userName, FieldText(RouteUserName[index], kTextSize));
        CopyText(route.password, FieldText(RoutePassword[index], kTextSize));
    }
    route.forwardHttp = (index == kRouteWww && std::strcmp(route.protocol, "HTTP") == 0) ? 1 : 0;
}

void NotifySettingsChanged() {
    // The settings-changed command of the console-engine channel, so that the engine process
    // reloads the file; nothing is sent where this process has no console endpoint.
    if (auto request = GetHostLink().requestEngine) request(kLinkReloadSettings, nullptr, 0, 0);
}
