// What the console role needs from its user interface. The desktop console implements it with
// its main window; without one, the headless form below serves the same role.
#pragma once

#include <memory>
#include <string>

#include "host/console_endpoint.h"

class ConsoleSession;

class ConsoleUi : public ConsoleEvents {
public:
    // The console role's hold on the engine, given before Run; it outlives Run.
    virtual void AttachSession(ConsoleSession* session) {}
    // Before the protected commands and at start when PasswordProtectStartup is on: true when
    // PasswordProtect is off, the user already logged in during this session, or the typed
    // password equals Password byte for byte ("Wrong Password." otherwise).
    virtual bool RequireLogin() = 0;
    // The main window: runs until it closes; the process's exit status.
    virtual int Run() = 0;
    // Ends Run as the window's own close would (the one-shot "-uninstall", a lost engine).
    // Safe from any thread.
    virtual void RequestClose() = 0;
    // "-update": reload the main INI file and the account store in this process.
    virtual void OnReloadRequest();
    // "-reset": no action is defined for it.
    virtual void OnResetRequest() {}
    // Shows an error or information box; the headless form writes it to standard error.
    virtual void ShowNotice(const std::string& text) = 0;

    void OnEngineGone() override { RequestClose(); }
};

// The interface the console role runs: the one made by the factory that the desktop console
// installs (before the role starts, e.g. from its entry), else the headless form.
std::unique_ptr<ConsoleUi> MakeConsoleUi();
using ConsoleUiFactory = std::unique_ptr<ConsoleUi> (*)();
void SetConsoleUiFactory(ConsoleUiFactory factory);
// The headless form: no window; runs until SIGTERM or SIGINT, prints the engine's log lines
// on standard output and its messages on standard error, asks the password on the terminal.
std::unique_ptr<ConsoleUi> MakeHeadlessConsoleUi();
