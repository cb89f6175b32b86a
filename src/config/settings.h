// Every option of the proxy server, one field per key of the main INI file (Qorvane.ini),
// named after its key. Load and Save are the only places that move fields to and from the file.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "runtime/cascade_route.h"

inline constexpr std::size_t kTextSize = 1024;
inline constexpr std::size_t kLongTextSize = 4096;
inline constexpr int kMaxMapEntries = 50;
inline constexpr std::size_t kMapHostSize = 260;
inline constexpr int kMaxInternalAddresses = 10;
inline constexpr std::size_t kAddMessageSize = 4096;
inline constexpr std::size_t kAutoProxyScriptSize = 65536;
inline constexpr int kRBLZoneCount = 9;

using Text = char[kTextSize];
using LongText = char[kLongTextSize];

struct MapEntry {
    char Host[kMapHostSize] = {};
    int PortOut = 0;
    int PortIn = 0;
    int PortType = 0;
};

// A StringEx text: the value, and the content of the file it names when that file opened.
struct FileText {
    Text text = {};
    std::shared_ptr<const std::string> fileContent;
    // What is sent: the file's bytes when loaded, else the text. A reload replaces fileContent
    // while workers read it, so it is read and replaced only with std::atomic_load/atomic_store.
    std::string Effective() const {
        std::shared_ptr<const std::string> content = std::atomic_load(&fileContent);
        return content ? *content : std::string(text);
    }
};

struct Settings {
    // --- System ---
    int StartHttp = 1, StartFTPWeb = 1, StartGopher = 1, StartSecure = 1;
    int StartSocks = 1, StartSocks4 = 1, StartFtp = 1, StartTelnet = 1, StartNews = 1, StartMail = 1;
    int StartDNS = 1;  // stored "-1" means off
    int StartMap = 1, StartAdmin = 0;
    int WebCached = 0, WebCachedEx = 0;
    int CascadingProxy = 0;
    Text Language = "English";
    int SocketIdleTimeout = 300;  // seconds in memory, minutes in the file
    int PasswordProtect = 0, PasswordProtectStartup = 0;
    Text Password = {};
    int AllHide = 0, AutoHide = 0, Dial = 0;
    int DisableExternalUser = 1;
    LongText WebSitesCheckInternet = {};
    Text LocalIP = {};
    int AutoDetect = 0;  // 0 until the first load has read it
    int AutoScanComputerName = 0, MaxConnectionMode = 1, ConnectionsBasedIP = 1;
    int NTService = 0, AddMessage = 0, EnableScanMAC = 1, TimeoutMAC = 200, ShutDownWhenIdle = 0;
    int BugTrace = 0, SOCKS5UDP = 1, BandWidthControlType = 0, EnableRemoteControl = 0;
    int CloseConfirm = 1, EnableMultiRun = 0;
    int MaximumConnectionsChart = 100;
    long MaximumBandwidthChart = 262144;
    char HotKey = 'C';  // the letter of "CTRL+ALT+<letter>"
    int EnableHotKey = 0, TerminalServices = 0;

    // --- Port ---
    int HttpPort = 808, SocksPort = 1080, FtpPort = 2121, TelnetPort = 23, NewsPort = 119, AdminPort = 88;

    // --- Mail ---
    Text DNSPrimary = {}, DNSSecondary = {};
    int MaxTries = 10, MailInterval = 1, ThreadCount = 10;
    int PortSMTP = 25, PortPOP3 = 110;
    int EnableESMTP = 2, AntiSpamRBL = 0;
    // The nine DNS block-list zones, tried in this order, and the DNS server that the block-list
    // look-ups ask ("address" or "address:port"; empty: the system's resolver).
    Text RBLZone[kRBLZoneCount] = {};
    Text RBLServer = {};
    // The mail services' own leg to the real server: 0 never TLS, 1 STARTTLS/STLS when the server
    // offers it, 2 required. TLSCAFile: the certificates that server certificates are checked
    // against (empty: the system's store).
    int ServerTLS = 1;
    Text TLSCAFile = {};

    // --- Dial ---
    Text EntrySelected = {}, DialUserName = {}, DialPassword = {};
    int IdleTimeout = 10, AutoDisconnect = 0, AutoDial = 0;
    int DialWeb = 1, DialMail = 1, DialFTP = 0, DialOthers = 0, DialTelnet = 0, DialSOCKS = 0, DialNews = 0;
    int DialWhenStartup = 0, DisconnectWhenShutdown = 0;

    // --- Cache ---
    int LoadFromCache = 0, CacheTimeout = 60;
    // Upper bound of the web cache's body files together, in MiB; the least recently used
    // entries go first when a new one would pass it.
    int CacheMaxSize = 256;

    // --- CascadingProxy: the general route, then per route index (WWW, SOCKS, SMTP, POP3, OTHERS) ---
    Text ProxyAddr = {};
    Text Protocol = "HTTP";
    int CascadePort = 808;
    int NeedAuth = 0;
    Text CascadeUserName = {}, CascadePassword = {};
    int Cascading[kRouteCount] = {};
    Text RouteProxyAddr[kRouteCount] = {};
    Text RouteProtocol[kRouteCount] = {"HTTP", "HTTP", "HTTP", "HTTP", "HTTP"};
    int RoutePort[kRouteCount] = {808, 808, 808, 808, 808};
    int RouteNeedAuth[kRouteCount] = {};
    Text RouteUserName[kRouteCount] = {}, RoutePassword[kRouteCount] = {};

    // --- Log ---
    int SaveLogs = 1;
    Text LogPath = {};
    int RequestURL = 1, PicInfo = 0, MailInfo = 0, MailOutcoming = 0;
    int MaxLine = 10000, NewLogDaily = 1;
    int SaveUserData = 0, SaveUserDataInterval = 10, SaveWebTitleEx = 0;
    int EnableGzipEx = 1, EnableProxyConnectionEx = 1, EnableReferer = 1;

    // --- StringEx ---
    Text WebAuthTitle = "Qorvane Authorization";
    FileText AuthorityFailed, WebSiteForbidden, WebContentForbidden;

    // --- Token ---
    char popToken = '#', ftpToken = '@', newsToken = '#';

    // --- Map ---
    int MapCount = 0;
    MapEntry mapEntries[kMaxMapEntries];

    // --- DestDisabled, AntiVirus (kept) ---
    int PortDisabled = 0;
    LongText DestPort = {};
    int IPDisabled = 0;
    LongText DestIP = {};
    int AutoCloseNAVAlert = 0;
    LongText NVATitle = {}, NVAClass = {};

    // --- Networks ---
    Text ServerBindIP = "0.0.0.0";
    int HTTPXFORWARD = 0;

    // --- ShutDown ---
    int ShutDownEnable = 0;
    Text ShutDownTime = {};

    // --- MMS ---
    int EnableRecord = 0;

    // --- from outside the INI file ---
    int autoStart = 0;
    char addMessage[kAddMessageSize] = {};
    std::shared_ptr<const std::string> autoProxyScript;  // at most 65536 bytes; read it with AutoProxyScript()
    uint32_t externalAddress = 0;                       // network order
    // Ended by a 0 entry. Admissions read it while detection or a reload replaces it: use
    // the two operations below, which copy the table whole under a lock of its own.
    uint32_t internalAddresses[kMaxInternalAddresses + 1] = {};

    // Replaces the LAN address table with the first count (at most ten) addresses at once.
    void SetInternalAddresses(const uint32_t* addresses, int count);
    // A copy of the whole table (the entries after the first 0 are 0 too).
    void CopyInternalAddresses(uint32_t (&out)[kMaxInternalAddresses + 1]) const;

    // Reads the main INI file of the program directory into the fields.
    void Load();
    // Writes every field back (atomically), updates the autostart entry and the mirrors. False
    // when the file could not be read back or written (the fields stay as they are).
    bool Save();
    CascadeRoute GetCascadeRoute(int index) const;
    // The same, written into a default-constructed route (one kept on the heap, say).
    void GetCascadeRoute(int index, CascadeRoute& route) const;
    // The PAC script (never null after a load), safe to call while a reload replaces it.
    std::shared_ptr<const std::string> AutoProxyScript() const { return std::atomic_load(&autoProxyScript); }
    // Path of the main INI file.
    static std::string IniPath();
};

// The process-wide settings record.
extern Settings gSettings;

// Tells the other process (console or service) that the main INI file changed; called last by
// Settings::Save.
void NotifySettingsChanged();
