// Loading and storing the Options dialog's values.
#include "console/options_values.h"

#include <arpa/inet.h>

#include "config/fixed_text.h"
#include "config/settings.h"
#include "console/number_text.h"

namespace {

// Translates between Settings and the texts and flags the dialog edits. LoadOptions writes the
// ports as text and lists the machine's addresses, marking those found in the LAN table;
// RefillAddresses redoes the marks and the selection on that same list. StoreOptions goes the
// other way and relies on InvalidPortField having passed the port texts first.
constexpr int kMaxPort = 65535;

// The table ends at its first 0 or after kMaxInternalAddresses entries, whichever comes first; a
// null table matches nothing.
bool IsInternal(uint32_t address, const uint32_t* internal) {
    for (int i = 0; internal && i < kMaxInternalAddresses && internal[i] != 0; ++i)
        if (internal[i] == address) return true;
    return false;
}

// The result doubles as the list row to select, where -1 stands for no selection.
int Find(const OptionsValues& values, const std::string& address) {
    for (std::size_t i = 0; i < values.addresses.size(); ++i)
        if (values.addresses[i].address == address) return static_cast<int>(i);
    return -1;
}

}  // namespace

std::string AddressText(uint32_t networkOrder) {
    char text[INET_ADDRSTRLEN] = {};
    in_addr a{};
    a.s_addr = networkOrder;
    inet_ntop(AF_INET, &a, text, sizeof text);
    return text;
}

OptionsValues LoadOptions(const Settings& s, const std::vector<uint32_t>& machine, const uint32_t* internal) {
    OptionsValues v;
    v.startHttp = s.StartHttp;
    v.startSecure = s.StartSecure;
    v.startFtpWeb = s.StartFTPWeb;
    v.startGopher = s.StartGopher;
    v.httpPort = std::to_string(s.HttpPort);
    v.startSocks = s.StartSocks;
    v.socksPort = std::to_string(s.SocksPort);
    v.startFtp = s.StartFtp;
    v.ftpPort = std::to_string(s.FtpPort);
    v.startTelnet = s.StartTelnet;
    v.telnetPort = std::to_string(s.TelnetPort);
    v.startNews = s.StartNews;
    v.newsPort = std::to_string(s.NewsPort);
    v.startMail = s.StartMail;
    v.startDns = s.StartDNS;
    v.webCached = s.WebCached;
    v.dial = s.Dial;
    v.autoStart = s.autoStart;
    v.autoHide = s.AutoHide;
    v.startMap = s.StartMap;
    v.autoDetect = s.AutoDetect;
    v.ntService = s.NTService;
    for (std::size_t i = 0; i < machine.size() && i < static_cast<std::size_t>(kMaxInternalAddresses); ++i)
        v.addresses.push_back({AddressText(machine[i]), IsInternal(machine[i], internal)});
    v.selected = internal && internal[0] != 0 ? Find(v, AddressText(internal[0])) : -1;
    return v;
}

void RefillAddresses(OptionsValues& v, const uint32_t* internal) {
    for (LocalAddress& a : v.addresses) {
        in_addr parsed{};
        // The list keeps addresses as text only, so each is turned back into network order to be
        // compared with the table.
        inet_pton(AF_INET, a.address.c_str(), &parsed);
        a.lan = v.autoDetect && IsInternal(parsed.s_addr, internal);
    }
    if (v.autoDetect)
        v.selected = internal && internal[0] != 0 ? Find(v, AddressText(internal[0])) : -1;
    else
        v.selected = v.addresses.empty() ? -1 : 0;
}

std::optional<std::string> InvalidPortField(const OptionsValues& v) {
    const std::pair<const char*, const std::string*> fields[] = {
        {"HTTP", &v.httpPort}, {"SOCKS", &v.socksPort}, {"FTP", &v.ftpPort},
        {"Telnet", &v.telnetPort}, {"News", &v.newsPort}};
    // The fields are tried in the order above and the first bad one is named. The digits are
    // checked before the value, and 65535 is the highest port that passes.
    for (const auto& [name, text] : fields)
        if (!IsWholeNumber(*text) || TextToInt(*text) > kMaxPort) return std::string(name);
    return std::nullopt;
}

void StoreOptions(const OptionsValues& v, Settings& s) {
    s.StartHttp = v.startHttp;
    s.StartSecure = v.startSecure;
    s.StartFTPWeb = v.startFtpWeb;
    s.StartGopher = v.startGopher;
    s.HttpPort = TextToInt(v.httpPort);
    s.StartSocks = v.startSocks;
    s.SocksPort = TextToInt(v.socksPort);
    s.StartFtp = v.startFtp;
    s.FtpPort = TextToInt(v.ftpPort);
    s.StartTelnet = v.startTelnet;
    s.TelnetPort = TextToInt(v.telnetPort);
    s.StartNews = v.startNews;
    s.NewsPort = TextToInt(v.newsPort);
    s.StartMail = v.startMail;
    s.StartDNS = v.startDns;
    s.WebCached = v.webCached;
    s.Dial = v.dial;
    s.autoStart = v.autoStart;
    s.AutoHide = v.autoHide;
    s.StartMap = v.startMap;
    s.AutoDetect = v.autoDetect;
    if (!v.autoDetect) {
        std::string list;
        for (const LocalAddress& a : v.addresses)
            if (a.lan) list += a.address + ";";
        CopyText(s.LocalIP, list);
    }
}
