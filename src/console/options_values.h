// What the Options dialog shows, apart from its widgets: loaded from the settings when it
// opens, stored back on OK.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct Settings;

struct LocalAddress {
    std::string address;  // dotted quad
    bool lan = false;
};

struct OptionsValues {
    bool startHttp = true, startSecure = true, startFtpWeb = true, startGopher = true;
    std::string httpPort = "808";
    bool startSocks = true, startFtp = true, startTelnet = true, startNews = true;
    std::string socksPort = "1080", ftpPort = "2121", telnetPort = "23", newsPort = "119";
    bool startMail = true, startDns = true, webCached = false, dial = false;
    bool autoStart = false, autoHide = false, startMap = false, autoDetect = true, ntService = false;
    std::vector<LocalAddress> addresses;
    int selected = -1;
};

// The settings into the values; machine: this host's addresses (network order, at most ten
// are used), internal: the LAN address table (ended by 0).
OptionsValues LoadOptions(const Settings& settings, const std::vector<uint32_t>& machine,
                          const uint32_t* internal);
// Refills the marks after "Auto Detect" changed: on, the marks come from the LAN table and the
// first LAN address is selected; off, every mark is cleared and the first item selected.
void RefillAddresses(OptionsValues& values, const uint32_t* internal);
// The first port field that is not a whole number ("HTTP", "SOCKS", "FTP", "Telnet", "News").
std::optional<std::string> InvalidPortField(const OptionsValues& values);
// The values into the settings (not NTService, which the caller applies). With "Auto Detect"
// off, LocalIP becomes every LAN-marked address followed by ";".
void StoreOptions(const OptionsValues& values, Settings& settings);
std::string AddressText(uint32_t networkOrder);
