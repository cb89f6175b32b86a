// The running console's control socket (QorvaneConsole in the runtime directory): the
// one-shot commands "-uninstall", "-update" and "-reset" send it one 4-byte message number
// (2 end, 1226 reload, 1233 reset), as they would post a message to the main window.
#pragma once

#include <atomic>
#include <string>
#include <thread>

#include "runtime/unique_fd.h"

class ConsoleUi;

inline constexpr int kControlEnd = 2;
inline constexpr int kControlReload = 1226;
inline constexpr int kControlReset = 1233;

class ConsoleControl {
public:
    ~ConsoleControl() { Close(); }
    // Listens in dir and hands each message to ui on the control thread.
    bool Open(const std::string& dir, ConsoleUi& ui);
    void Close();

private:
    void Serve();
    UniqueFd listener_, wake_;
    std::thread thread_;
    ConsoleUi* ui_ = nullptr;
    std::string path_;
};

// Sends message to the running console in dir; false when there is none.
bool SendConsoleControl(const std::string& dir, int message);
