// What the engine does with each console request: the actions and answers of commands 2-22.
#pragma once

#include <mutex>
#include <optional>
#include <string>

#include "host/channel_messages.h"

// Runs the request's action in this process's engine and returns the reply bytes, or nothing
// for a command without reply. Unknown codes are ignored.
std::optional<std::string> DispatchConsoleRequest(const ChannelMessage& message);

// Serialises the engine's start, stop, re-apply and reloads, whoever asks for them (consoles
// on their connections, the service's own start and stop).
std::mutex& EngineActionLock();
