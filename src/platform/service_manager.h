// The system's service manager (systemd): the readiness notice, and systemctl.
#pragma once

#include <string>
#include <vector>

// Sends state ("READY=1", "STOPPING=1", ...) as one datagram to $NOTIFY_SOCKET (a path, or
// "@name" for the abstract namespace). False when the variable is unset or the send failed.
bool NotifyServiceManager(const std::string& state);

// Runs systemctl (or $QORVANE_SYSTEMCTL when set) with args, adding "--user" first when
// userUnit. Returns its exit status, -1 when it could not be run; output goes to output.
int RunSystemctl(const std::vector<std::string>& args, bool userUnit, std::string* output = nullptr);

// Where the unit file of a system or user installation lives ($QORVANE_UNIT_DIR overrides
// both, for tests).
std::string UnitDirectory(bool userUnit);
