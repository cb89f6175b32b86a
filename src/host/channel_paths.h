// Names of the console channel's sockets and lock file inside the runtime directory.
#pragma once

#include <string>

inline constexpr const char* kConsoleToEngineName = "QorvaneC2S";
inline constexpr const char* kEngineToConsoleName = "QorvaneS2C";
inline constexpr const char* kTakeOverName = "QorvaneAdmin";
// The console's own control socket: the one-shot commands' requests to a running console.
inline constexpr const char* kConsoleControlName = "QorvaneConsole";
inline constexpr const char* kInstanceLockName = "qorvane.lock";

inline std::string ChannelPath(const std::string& dir, const char* name) { return dir + "/" + name; }

// Time limits of the channel. A request's answer comes within kReplyTimeoutMs (the
// self-closing box of ShowMessage within kShowMessageTimeoutMs); a message that has begun is
// finished within kPartialMessageMs, or its sender is dropped.
inline constexpr int kReplyTimeoutMs = 10000;
inline constexpr int kShowMessageTimeoutMs = 15000;
inline constexpr int kPartialMessageMs = 5000;
inline constexpr int kWriteTimeoutMs = 2000;
