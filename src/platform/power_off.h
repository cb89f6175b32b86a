// Powering the machine off.
#pragma once

#include <string>

// The default power-off command.
inline constexpr const char* kPowerOffCommand = "systemctl poweroff";
// Runs command (words split at blanks, no shell) and waits for it up to 30 s; false with the
// reason in error when it could not be run or failed.
bool PowerOffMachine(const std::string& command, std::string* error);
