// The headless role: the engine runs in the foreground until SIGTERM or SIGINT.
#pragma once

#include <signal.h>

// Loads the settings of the program directory, opens the engine end of the console channel,
// starts every enabled service, tells the service manager it is ready, serves until SIGTERM
// or SIGINT, stops everything. The process's exit status (0). When another engine owns the
// channel the services still run, without it.
int RunServiceMode();

// Blocks SIGTERM and SIGINT in the calling thread (and so in every thread it starts) and
// ignores SIGPIPE; call before any thread exists.
void BlockStopSignals(sigset_t& stopSignals);
// Settings, accounts, address table, the dial-up hook, the service objects.
void PrepareEngine();
