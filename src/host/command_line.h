// The command-line roles of the qorvane program.
#pragma once

#include <string>

enum class Role { kConsole, kUninstall, kUninstallService, kInstallService, kService, kUpdate, kReset };

// The whole tail after the program path (arguments joined by one blank) compared with each
// option without regard to case; only an exact match counts, anything else is the console.
Role ParseRole(const std::string& tail);
std::string CommandTail(int argc, char** argv);
