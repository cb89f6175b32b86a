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

// Time limits of the channel. The self-closing box of ShowMessage is answered within
// kShowMessageTimeoutMs. A console's request may wait behind an engine action that shows such
// a box (a start whose port is taken), so its answer is given kReplyTimeoutMs, longer than a
// box and its margin; a request that still gets no answer leaves its connection out of step,
// and the console replaces the connection (see ConsoleEndpoint). A message that has begun is
// finished within kPartialMessageMs, or its sender is dropped.
inline constexpr int kShowMessageTimeoutMs = 15000;
inline constexpr int kReplyTimeoutMs = kShowMessageTimeoutMs + 5000;
inline constexpr int kPartialMessageMs = 5000;
inline constexpr int kWriteTimeoutMs = 2000;
