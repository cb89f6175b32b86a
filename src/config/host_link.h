// Calls from the engine's lower folders up into the host, which installs them at start: the
// two directions of the console channel and the dial-up line. Until a hook is installed the
// call does nothing and answers 0.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct HostLink {
    // Engine to console: a request on the engine endpoint. With wantReply the 4-byte answer,
    // else 1 when sent; 0 when no console is attached or the channel failed.
    int (*requestConsole)(int command, const char* payload, int length, int wantReply) = nullptr;
    // Console to engine: a request on this process's console endpoint, same results.
    int (*requestEngine)(int command, const char* payload, int length, int wantReply) = nullptr;
    // Console to engine: the client list of command 13; false when it could not be read.
    bool (*requestClientList)(std::vector<uint32_t>& addresses, std::vector<int>& counts,
                              std::vector<std::string>& names) = nullptr;
    // Dials the configured dial-up entry when no line is up; blocks until it is up or failed.
    void (*autoDial)() = nullptr;
};

// The process-wide hooks; the host fills the fields before the engine starts.
HostLink& GetHostLink();

// Command codes used by the call sites below the host.
inline constexpr int kLinkReloadAccounts = 5;
inline constexpr int kLinkReloadSettings = 6;
inline constexpr int kLinkLogLine = 7;
inline constexpr int kLinkShowMessage = 14;
