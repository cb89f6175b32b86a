// The roles of the qorvane program other than the service: the console (normal start) and
// the one-shot administrative commands.
#pragma once

// Normal start: connects the console end of the channel (hosting the engine in this process
// when no service owns it, taking over from a console that runs), holds the single-instance
// lock, starts the engine, runs the user interface until it closes. The exit status.
int RunConsole();

// "-installsvr": NTService=0 and any old unit removed, then NTService=1 and the unit written
// and enabled (not started). 0 on success, 1 when the unit could not be installed.
int RunInstallService();
// "-uninstsvr": NTService=0, the service stopped and removed; then the caller starts the
// console.
void RunUninstallService();
// "-uninstall": as "-uninstsvr", then ends the running console and waits until it has gone.
int RunUninstall();
// "-update" and "-reset": the request to a running console, if there is one. Always 0.
int RunConsoleRequest(int message);
