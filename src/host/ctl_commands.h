// qorvanectl: the command-line console of the channel, for scripts and headless machines.
#pragma once

#include <string>
#include <vector>

// Exit statuses that say what failed.
enum CtlExit {
    kCtlOk = 0,
    kCtlNotFound = 1,      // the command's target does not exist (kill: no such client)
    kCtlUsage = 2,         // bad command line
    kCtlNoEngine = 3,      // no engine runs (no channel in the runtime directories)
    kCtlRefused = 4,       // the engine refused this user, or the channel failed mid-way
    kCtlConsoleBusy = 5,   // log -f: another console receives the engine's messages
};

// Runs qorvanectl with its arguments (without the program name); output on standard output,
// errors on standard error. The exit status.
int RunCtl(const std::vector<std::string>& args);

// JSON string literal of text (quotes included), escaping as RFC 8259 requires.
std::string JsonString(const std::string& text);
