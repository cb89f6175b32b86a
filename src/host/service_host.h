// The system service: the systemd unit that "-installsvr" writes and "-uninstsvr" removes.
// Run as root it is a system unit (/etc/systemd/system); otherwise a user unit
// (systemctl --user).
#pragma once

#include <string>

inline constexpr const char* kUnitName = "qorvane.service";

// The unit text for the program at executable, with QORVANE_HOME at programDir. Empty when a
// path cannot be written into a unit (it holds a line break).
std::string ServiceUnitText(const std::string& executable, const std::string& programDir, bool userUnit);

// Removes an existing unit (as UninstallService, without the pause), then writes and enables
// the unit; the service is not started. True when the unit was written and enabled.
bool InstallService();
// Stops the service (systemctl waits until it has stopped), disables and removes the unit,
// then pauses a second. False only when systemctl cannot be run.
bool UninstallService(bool pause = true);
// Starts the service and waits for it; true when it runs. False when it is not installed.
bool StartServiceAndWait();
// Whether this process's unit flavour is the user one.
bool UsesUserUnit();

// Writes NTService in the main INI file without touching its other keys.
void WriteNTService(int value);
