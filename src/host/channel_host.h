// Puts the channel's endpoints of this process in place: the engine endpoint with its
// dispatcher, and the hooks through which the engine's lower folders reach the channel.
#pragma once

#include <string>

class ConsoleEndpoint;

// The group whose members may use the console besides root and the engine's user: the
// ConsoleGroup key of [System]; empty for none.
std::string ConsoleGroupSetting();

// Opens the engine endpoint in dir and routes the engine's messages to the console through
// it. False when another process owns the channel there (or it cannot be made).
bool OpenEngineChannel(const std::string& dir);
void CloseEngineChannel();

// Routes this process's console queries (the local-0 forms) through console, which must
// outlive the routing; null removes it.
void RouteConsoleQueries(ConsoleEndpoint* console);
