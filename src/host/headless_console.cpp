// The console role without a window.
#include <pthread.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <string>

#include "accounts/account_manager.h"
#include "config/settings.h"
#include "config/text_lookup.h"
#include "host/console_ui.h"

namespace {

// Reads a line from the terminal without echo; false without a terminal.
bool ReadHiddenLine(std::string& line) {
    // With input from a pipe or file nothing is read, so RequireLogin treats the attempt as a
    // wrong password.
    if (!::isatty(STDIN_FILENO)) return false;
    termios saved{};
    if (::tcgetattr(STDIN_FILENO, &saved) != 0) return false;
    // Only the copy loses ECHO; saved stays untouched so that the second tcsetattr restores the
    // terminal even when getline fails at end of input.
    termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    ::tcsetattr(STDIN_FILENO, TCSANOW, &quiet);
    std::fprintf(stderr, "%s: ", TranslateText("Password").c_str());
    bool ok = static_cast<bool>(std::getline(std::cin, line));
    ::tcsetattr(STDIN_FILENO, TCSANOW, &saved);
    // The user's Enter was not echoed either, so the cursor is moved to a new line here.
    std::fprintf(stderr, "\n");
    return ok;
}

// The process-wide logged-in mark of the console.
std::atomic<bool> gLoggedIn{false};

class HeadlessConsoleUi : public ConsoleUi {
public:
    bool RequireLogin() override {
        // A successful login holds for every console object until the process ends, because the
        // mark is not a member.
        if (!gSettings.PasswordProtect || gLoggedIn.load()) return true;
        std::string typed;
        if (ReadHiddenLine(typed) && typed == gSettings.Password) {
            gLoggedIn.store(true);
            return true;
        }
        gLoggedIn.store(false);
        ShowNotice(TranslateText("Wrong Password."));
        return false;
    }

    int Run() override {
        // Both signals must already be blocked in every thread: sigtimedwait takes only pending
        // signals, and an unblocked one would act on the process before reaching this loop.
        sigset_t signals;
        sigemptyset(&signals);
        sigaddset(&signals, SIGTERM);
        sigaddset(&signals, SIGINT);
        const timespec step{0, 200 * 1000 * 1000};
        while (!closing_.load()) {
            siginfo_t info;
            // A timeout returns -1, which matches neither signal, so closing_ is looked at again
            // at least every 200 ms.
            int number = sigtimedwait(&signals, &info, &step);
            if (number == SIGTERM || number == SIGINT) break;
        }
        return 0;
    }

    void RequestClose() override { closing_.store(true); }

    void ShowNotice(const std::string& text) override {
        std::lock_guard<std::mutex> guard(outputLock_);
        std::fprintf(stderr, "qorvane: %s\n", text.c_str());
    }

    void OnLogLine(const std::string& line) override {
        std::lock_guard<std::mutex> guard(outputLock_);
        std::fprintf(stdout, "%s\n", line.c_str());
        // Into a pipe or file stdout is fully buffered; without the flush, lines would appear
        // late.
        std::fflush(stdout);
    }

    int OnShowMessage(const std::string& caption, const std::string& text) override {
        // outputLock_ must not be held here, since ShowNotice takes it and the mutex is not
        // recursive.
        ShowNotice(caption + ": " + text);
        return 0;
    }

    void OnReloadAccounts() override { AccountManager::Instance().LoadAccounts(); }

private:
    std::atomic<bool> closing_{false};
    std::mutex outputLock_;
};

}  // namespace

// HeadlessConsoleUi inherits this version, which rereads settings as well as accounts;
// OnReloadAccounts leaves the settings alone.
void ConsoleUi::OnReloadRequest() {
    gSettings.Load();
    AccountManager::Instance().LoadAccounts();
}

std::unique_ptr<ConsoleUi> MakeHeadlessConsoleUi() { return std::make_unique<HeadlessConsoleUi>(); }

namespace {
// Null until a factory is set, which makes MakeConsoleUi fall back to the headless console. No
// lock guards it, so set it before other threads may read it.
ConsoleUiFactory gFactory = nullptr;
}  // namespace

void SetConsoleUiFactory(ConsoleUiFactory factory) { gFactory = factory; }

std::unique_ptr<ConsoleUi> MakeConsoleUi() { return gFactory ? gFactory() : MakeHeadlessConsoleUi(); }
