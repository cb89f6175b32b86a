// The headless role: the engine runs in the foreground until SIGTERM or SIGINT.
#pragma once

// Loads the settings of the program directory, starts every enabled service, serves until
// SIGTERM or SIGINT, stops everything. The process's exit status (0).
int RunServiceMode();
