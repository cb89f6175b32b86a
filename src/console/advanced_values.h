// What the seven pages of the Advanced sheet show, apart from their widgets: copied from the
// settings before the sheet opens and into them when it is confirmed.
#pragma once

#include <array>
#include <string>
#include <vector>

struct Settings;

// One cascading route as the page edits it; index 0 is the general route ("All"), 1 to 5 the
// routes WWW, SOCKS, SMTP, POP3 and Others.
struct RouteValues {
    bool enabled = false;
    std::string address, protocol = "HTTP", port = "808";
    bool needAuth = false;
    std::string userName, password;
};
inline constexpr int kShownRoutes = 6;

struct AdvancedValues {
    // Dial-up
    std::vector<std::string> dialEntries;
    std::string dialEntry, dialUserName, dialPassword;
    bool autoDisconnect = false;
    std::string idleTimeout;
    bool autoDial = false;
    std::array<bool, 7> dialServices{};  // Web, Mail, FTP, Telnet, SOCKS, News, Others
    // Cache
    std::string cacheTimeout;
    bool loadFromCache = false;
    int cacheMaxSize = 256;  // MiB; what the web cache applies (a stored 0 or less means 256)
    // Cascading
    std::array<RouteValues, kShownRoutes> routes;
    // Log
    bool saveLogs = false;
    std::string logPath;
    bool requestURL = false, picInfo = false, saveWebTitle = false, mailInfo = false, mailOutgoing = false;
    std::string maxLine;
    bool newLogDaily = false, saveUserData = false;
    std::string saveUserDataInterval;
    // Mail
    std::string portSMTP, portPOP3;
    bool antiSpamRBL = false;
    // Networks
    bool startSocks4 = false, disableExternalUser = false;
    std::string serverBindIP;
    int bandwidthControlType = 0;
    std::string webSitesCheckInternet, socketIdleMinutes;
    bool httpXForward = false;
    // Others
    std::vector<std::string> languages;
    std::string language;
    bool startAdmin = false;
    std::string adminPort, adminPassword;
    bool passwordProtect = false, passwordProtectStartup = false, allHide = false;
};

AdvancedValues LoadAdvanced(const Settings& settings);
// Texts become integers by the leading-digits rule, the socket idle minutes by the decimal rule.
void StoreAdvanced(const AdvancedValues& values, Settings& settings);

// The cascading page's rules.
// The route shown at opening: "All", or when the general route is off the first protocol route
// that is on.
int InitialRoute(const AdvancedValues& values);
struct RouteEnables {
    bool fields = false;    // address, protocol, port, need-authorisation
    bool login = false;     // user name and password
    bool protocolList = false;  // the "Local Protocol" list
};
RouteEnables EnablesFor(const AdvancedValues& values, int shown);
// "Cancel All": every route off.
void CancelAllRoutes(AdvancedValues& values);

// The base names of the language files (*.ini) in directory, sorted.
std::vector<std::string> LanguageNames(const std::string& directory);
