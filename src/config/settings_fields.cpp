// Which key of the main INI file fills which field of Settings, with its default.
#include "config/settings_fields.h"

#include "config/settings.h"
#include "config/settings_defaults.h"
#include "platform/program_dir.h"

namespace {

// Builds the table one row per call, appending to a vector that the caller owns. A row stores the
// address of the Settings field, not its value, so code that walks the table reads or writes the
// record itself, and the record has to outlive the rows. The parameter types tie the kind to the
// field: int& for Switch and Number, a char array for Text and Scrambled, so a mix-up of the two
// does not compile.
class FieldList {
  public:
    explicit FieldList(std::vector<FieldBinding>& out) : out_(out) {}

    // The section pointer is stored as it is, so it must stay valid as long as the row does; a
    // string literal does. The braces fill FieldBinding by position, so a new order of its members
    // has to be followed in all four methods.
    void Switch(const char* section, std::string key, int& field, int def) {
        out_.push_back(FieldBinding{section, std::move(key), FieldKind::Switch, &field, nullptr, 0, def, {}});
    }
    void Number(const char* section, std::string key, int& field, int def) {
        out_.push_back(FieldBinding{section, std::move(key), FieldKind::Number, &field, nullptr, 0, def, {}});
    }
    // N is deduced from the array, so the capacity follows the field's declaration: 1024 for a
    // Text field, 4096 for a LongText one. A plain char* is refused, as its size would be unknown.
    template <std::size_t N>
    void Text(const char* section, std::string key, char (&field)[N], std::string def) {
        out_.push_back(
            FieldBinding{section, std::move(key), FieldKind::Text, nullptr, field, N, 0, std::move(def)});
    }
    // Takes no default, so textDefault stays empty. The capacity is that of the clear text in
    // memory.
    template <std::size_t N>
    void Scrambled(const char* section, std::string key, char (&field)[N]) {
        out_.push_back(FieldBinding{section, std::move(key), FieldKind::Scrambled, nullptr, field, N, 0, {}});
    }

  private:
    std::vector<FieldBinding>& out_;
};

// Indexed by route, so the order has to match the indexes of the Cascading and Route arrays in
// Settings. If kRouteCount grew without a new prefix here, the last element would be null, and
// Cascading would build a std::string from a null pointer.
const char* const kRoutePrefixes[kRouteCount] = {"WWW", "SOCKS", "SMTP", "POP3", "OTHERS"};

void MailAndDial(FieldList& f, Settings& s) {
    f.Text("Mail", "DNSPrimary", s.DNSPrimary, kDefaultDNSPrimary);
    f.Text("Mail", "DNSSecondary", s.DNSSecondary, kDefaultDNSSecondary);
    f.Number("Mail", "MaxTries", s.MaxTries, 10);
    f.Number("Mail", "MailInterval", s.MailInterval, 1);
    f.Number("Mail", "ThreadCount", s.ThreadCount, 10);
    f.Number("Mail", "PortSMTP", s.PortSMTP, 25);
    f.Number("Mail", "PortPOP3", s.PortPOP3, 110);
    // A Number because the default is 2; a Switch is written back as 1 or 0 and would lose it.
    // ServerTLS below, with its values 0 to 2, is a Number for the same reason.
    f.Number("Mail", "EnableESMTP", s.EnableESMTP, 2);
    f.Switch("Mail", "AntiSpamRBL", s.AntiSpamRBL, 0);
    // The loop below indexes both arrays with one counter, so a zone added to only one of them
    // stops the build here.
    static_assert(std::size(kDefaultRBLZones) == kRBLZoneCount);
    for (int i = 0; i < kRBLZoneCount; ++i) {
        // Keys count from 1, the arrays from 0: i = 0 binds RBLZone[0] to "RBLZone1", i = 8 binds
        // RBLZone[8] to "RBLZone9".
        f.Text("Mail", "RBLZone" + std::to_string(i + 1), s.RBLZone[i], kDefaultRBLZones[i]);
    }
    f.Text("Mail", "RBLServer", s.RBLServer, "");
    f.Number("Mail", "ServerTLS", s.ServerTLS, 1);
    f.Text("Mail", "TLSCAFile", s.TLSCAFile, "");

    f.Text("Dial", "EntrySelected", s.EntrySelected, "");
    // UserName and Password occur in section CascadingProxy too, so a key identifies a field only
    // together with its section.
    f.Text("Dial", "UserName", s.DialUserName, "");
    f.Scrambled("Dial", "Password", s.DialPassword);
    f.Number("Dial", "IdleTimeout", s.IdleTimeout, 10);
    f.Switch("Dial", "AutoDisconnect", s.AutoDisconnect, 0);
    f.Switch("Dial", "AutoDial", s.AutoDial, 0);
    f.Switch("Dial", "Web", s.DialWeb, 1);
    f.Switch("Dial", "Mail", s.DialMail, 1);
    f.Switch("Dial", "FTP", s.DialFTP, 0);
    f.Switch("Dial", "Others", s.DialOthers, 0);
    f.Switch("Dial", "Telnet", s.DialTelnet, 0);
    f.Switch("Dial", "SOCKS", s.DialSOCKS, 0);
    f.Switch("Dial", "News", s.DialNews, 0);
    f.Switch("Dial", "DialWhenStartup", s.DialWhenStartup, 0);
    f.Switch("Dial", "DisconnectWhenShutdown", s.DisconnectWhenShutdown, 0);

    f.Switch("Cache", "LoadFromCache", s.LoadFromCache, 0);
    f.Number("Cache", "CacheTimeout", s.CacheTimeout, 60);
    f.Number("Cache", "CacheMaxSize", s.CacheMaxSize, 256);
    f.Switch("System", "WebCached", s.WebCached, 0);
    f.Switch("System", "WebCachedEx", s.WebCachedEx, 0);
}

void Cascading(FieldList& f, Settings& s) {
    f.Switch("System", "CascadingProxy", s.CascadingProxy, 0);
    f.Text("CascadingProxy", "ProxyAddr", s.ProxyAddr, "");
    f.Text("CascadingProxy", "Protocol", s.Protocol, "HTTP");
    f.Number("CascadingProxy", "Port", s.CascadePort, 808);
    f.Switch("CascadingProxy", "NeedAuth", s.NeedAuth, 0);
    f.Text("CascadingProxy", "UserName", s.CascadeUserName, "");
    f.Scrambled("CascadingProxy", "Password", s.CascadePassword);
    for (int i = 0; i < kRouteCount; ++i) {
        // A std::string, so that + joins texts. The prefix follows "Cascading" but leads the other
        // keys: i = 2 gives "CascadingSMTP", "SMTPProxyAddr" and "SMTPPort".
        std::string p = kRoutePrefixes[i];
        f.Switch("CascadingProxy", "Cascading" + p, s.Cascading[i], 0);
        f.Text("CascadingProxy", p + "ProxyAddr", s.RouteProxyAddr[i], "");
        f.Text("CascadingProxy", p + "Protocol", s.RouteProtocol[i], "HTTP");
        f.Number("CascadingProxy", p + "Port", s.RoutePort[i], 808);
        f.Switch("CascadingProxy", p + "NeedAuth", s.RouteNeedAuth[i], 0);
        f.Text("CascadingProxy", p + "UserName", s.RouteUserName[i], "");
        f.Scrambled("CascadingProxy", p + "Password", s.RoutePassword[i]);
    }
}

void LogAndConsole(FieldList& f, Settings& s) {
    f.Switch("Log", "SaveLogs", s.SaveLogs, 1);
    // Worked out on each call from the program directory, whereas the field's own initialiser is
    // empty; a record that was never loaded therefore has no log path.
    f.Text("Log", "LogPath", s.LogPath, ProgramDirectory() + "/Log");
    f.Switch("Log", "RequestURL", s.RequestURL, 1);
    f.Switch("Log", "PicInfo", s.PicInfo, 0);
    f.Switch("Log", "MailInfo", s.MailInfo, 0);
    f.Switch("Log", "MailOutcoming", s.MailOutcoming, 0);
    f.Number("Log", "MaxLine", s.MaxLine, 10000);
    f.Switch("Log", "NewLogDaily", s.NewLogDaily, 1);

    f.Text("System", "Language", s.Language, "English");
    f.Switch("System", "PasswordProtect", s.PasswordProtect, 0);
    f.Switch("System", "PasswordProtectStartup", s.PasswordProtectStartup, 0);
    f.Scrambled("System", "Password", s.Password);
    f.Switch("System", "DisableExternalUser", s.DisableExternalUser, 1);
    f.Text("System", "WebSitesCheckInternet", s.WebSitesCheckInternet, kDefaultWebSitesCheckInternet);
}

void Services(FieldList& f, Settings& s) {
    f.Number("System", "AutoHide", s.AutoHide, 0);
    f.Number("System", "Dial", s.Dial, 0);
    // StartDNS is absent from this run of switches because its off value is stored as -1, which a
    // Switch cannot write.
    f.Switch("System", "StartHttp", s.StartHttp, 1);
    f.Switch("System", "StartFTPWeb", s.StartFTPWeb, 1);
    f.Switch("System", "StartGopher", s.StartGopher, 1);
    f.Switch("System", "StartSecure", s.StartSecure, 1);
    f.Switch("System", "StartSocks", s.StartSocks, 1);
    f.Switch("System", "StartSocks4", s.StartSocks4, 1);
    f.Switch("System", "StartFTP", s.StartFtp, 1);
    f.Switch("System", "StartTelnet", s.StartTelnet, 1);
    f.Switch("System", "StartNews", s.StartNews, 1);
    f.Switch("System", "StartMail", s.StartMail, 1);
    f.Switch("System", "StartMap", s.StartMap, 1);
    f.Switch("System", "StartAdmin", s.StartAdmin, 0);

    f.Number("Port", "HTTP", s.HttpPort, 808);
    f.Number("Port", "SOCKS", s.SocksPort, 1080);
    f.Number("Port", "FTP", s.FtpPort, 2121);
    f.Number("Port", "Telnet", s.TelnetPort, 23);
    f.Number("Port", "News", s.NewsPort, 119);
    f.Number("Port", "Admin", s.AdminPort, 88);

    f.Text("System", "LocalIP", s.LocalIP, "");
    // The default differs from the field's initialiser on purpose of the record's rule: the field
    // is 0 until a load, while a missing key means 1.
    f.Number("System", "AutoDetect", s.AutoDetect, 1);
    f.Switch("System", "AutoScanComputerName", s.AutoScanComputerName, 0);
    f.Number("System", "MaxConnectionMode", s.MaxConnectionMode, 1);
    f.Number("System", "NTService", s.NTService, 0);
    f.Number("System", "AddMessage", s.AddMessage, 0);
    // The other StringEx texts are FileText records, not char arrays, so they cannot be bound by
    // Text and are not in this table.
    f.Text("StringEx", "WebAuthTitle", s.WebAuthTitle, kDefaultWebAuthTitle);
}

void Others(FieldList& f, Settings& s) {
    f.Switch("System", "EnableScanMAC", s.EnableScanMAC, 1);
    f.Switch("System", "ShutDownWhenIdle", s.ShutDownWhenIdle, 0);
    f.Switch("System", "BugTrace", s.BugTrace, 0);
    f.Number("Log", "SaveUserData", s.SaveUserData, 0);
    f.Number("Log", "SaveUserDataInterval", s.SaveUserDataInterval, 10);
    f.Switch("ShutDown", "Enable", s.ShutDownEnable, 0);
    f.Text("ShutDown", "Time", s.ShutDownTime, "");
    f.Number("System", "SOCKS5UDP", s.SOCKS5UDP, 1);
    f.Number("System", "BandWidthControlType", s.BandWidthControlType, 0);
    f.Number("System", "EnableRemoteControl", s.EnableRemoteControl, 0);
    f.Number("System", "TimeoutMAC", s.TimeoutMAC, 200);
    f.Number("System", "CloseConfirm", s.CloseConfirm, 1);
    f.Switch("System", "EnableMultiRun", s.EnableMultiRun, 0);
    f.Switch("MMS", "EnableRecord", s.EnableRecord, 0);
    f.Number("System", "MaximumConnectionsChart", s.MaximumConnectionsChart, 100);
    f.Switch("System", "EnableHotKey", s.EnableHotKey, 0);
    f.Number("System", "TerminalServices", s.TerminalServices, 0);

    f.Number("DestDisabled", "PortDisabled", s.PortDisabled, 0);
    f.Text("DestDisabled", "Port", s.DestPort, "");
    f.Number("DestDisabled", "IPDisabled", s.IPDisabled, 0);
    f.Text("DestDisabled", "IP", s.DestIP, "");
    f.Number("System", "ConnectionsBasedIP", s.ConnectionsBasedIP, 1);
    f.Switch("AntiVirus", "AutoCloseNAVAlert", s.AutoCloseNAVAlert, 0);
    // The defaults of this key and the next stand only here; the initialisers in Settings leave
    // both fields empty.
    f.Text("AntiVirus", "NVATitle", s.NVATitle, "Norton AntiVirus");
    f.Text("AntiVirus", "NVAClass", s.NVAClass, "CWebWindow_Class");

    f.Text("Networks", "ServerBindIP", s.ServerBindIP, "0.0.0.0");
    f.Number("Log", "SaveWebTitleEx", s.SaveWebTitleEx, 0);
    f.Number("Log", "EnableGzipEx", s.EnableGzipEx, 1);
    f.Number("Log", "EnableProxyConnectionEx", s.EnableProxyConnectionEx, 1);
    f.Number("Log", "EnableReferer", s.EnableReferer, 1);
    f.Switch("Networks", "HTTPXFORWARD", s.HTTPXFORWARD, 0);
}

}  // namespace

// The order of the five calls, and of the rows within each, is the order in which the keys are
// loaded. The rows point into s and not into the vector, so the vector may be moved or returned
// freely while s stays where it is.
std::vector<FieldBinding> OrdinaryFields(Settings& s) {
    std::vector<FieldBinding> fields;
    // With five routes the groups add 155 rows (41, 42, 14, 27 and 31), so one allocation is
    // enough. Going past 180 would only cost a regrowth.
    fields.reserve(180);
    FieldList f(fields);
    MailAndDial(f, s);
    Cascading(f, s);
    LogAndConsole(f, s);
    Services(f, s);
    Others(f, s);
    return fields;
}
