// The console role and the one-shot commands.
#include "host/console_role.h"

#include <signal.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "accounts/account_manager.h"
#include "config/settings.h"
#include "config/text_lookup.h"
#include "host/channel_host.h"
#include "host/channel_paths.h"
#include "host/console_control.h"
#include "host/console_endpoint.h"
#include "host/console_ui.h"
#include "host/service_host.h"
#include "host/service_mode.h"
#include "platform/instance_lock.h"
#include "platform/runtime_dir.h"

namespace {

// How long a new console waits for the old one to end after the take-over, and "-uninstall"
// for the console it ended.
constexpr int kLockWaitSeconds = 30;

bool WaitForLock(InstanceLock& lock) {
    for (int i = 0; i < kLockWaitSeconds; ++i) {
        if (!lock.Acquire()) return true;
        std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    return !lock.Acquire();
}

void Notice(ConsoleUi& ui, const char* english) { ui.ShowNotice(TranslateText(english)); }

// The console's channel: the system service's engine when it runs, else an engine in this
// process. engineHere tells which.
bool OpenConsoleChannel(const std::string& ownDir, InstanceLock& lock, ConsoleEndpoint& console, ConsoleUi& ui,
                        bool& engineHere) {
    if (lock.Acquire()) {
        // Another console runs: it is dropped by its engine and ends; then this one goes on.
        std::string engineDir = FindEngineDirectory();
        if (engineDir.empty() || !RequestTakeOver(engineDir) || !WaitForLock(lock)) return false;
    }
    lock.Release();
    std::string dir = FindEngineDirectory();
    engineHere = dir.empty();
    if (engineHere) {
        dir = ownDir;
        if (!OpenEngineChannel(dir)) return false;
    }
    if (!console.Open(dir, &ui)) {
        CloseEngineChannel();
        engineHere = false;
        return false;
    }
    return true;
}

}  // namespace

int RunConsole() {
    sigset_t stopSignals;
    BlockStopSignals(stopSignals);
    PrepareEngine();
    std::unique_ptr<ConsoleUi> ui = MakeConsoleUi();

    const std::string dir = RuntimeDirectory();
    if (!PrepareRuntimeDirectory(dir, static_cast<gid_t>(-1))) {
        Notice(*ui, "Create Pipe Failed.");
        return 1;
    }
    InstanceLock lock(ChannelPath(dir, kInstanceLockName));
    ConsoleEndpoint console;
    bool engineHere = false;
    if (!OpenConsoleChannel(dir, lock, console, *ui, engineHere)) {
        Notice(*ui, "Create Pipe Failed.");
        return 1;
    }
    RouteConsoleQueries(&console);
    auto finish = [&](int status) {
        RouteConsoleQueries(nullptr);
        console.Close();
        CloseEngineChannel();
        lock.Release();
        return status;
    };
    if (lock.Acquire()) {
        Notice(*ui, "Another instance of Qorvane has been run!");
        return finish(1);
    }
    if (gSettings.PasswordProtect && gSettings.PasswordProtectStartup && !ui->RequireLogin()) return finish(1);
    ConsoleControl control;
    control.Open(dir, *ui);
    if (engineHere) console.Request(kEngineStart, nullptr, 0, false);
    ChooseInitialLanguage();
    int status = ui->Run();
    control.Close();
    if (engineHere) console.Request(kEngineStop, nullptr, 0, false);
    // The stop is served on the engine's own thread: closing the engine end waits for it.
    return finish(status);
}

int RunInstallService() {
    WriteNTService(0);
    WriteNTService(1);
    // InstallService removes the old unit first.
    if (!InstallService()) {
        WriteNTService(0);
        return 1;
    }
    return 0;
}

void RunUninstallService() {
    WriteNTService(0);
    if (!UninstallService()) std::fprintf(stderr, "qorvane: systemctl cannot be run\n");
}

int RunUninstall() {
    RunUninstallService();
    const std::string dir = RuntimeDirectory();
    SendConsoleControl(dir, kControlEnd);
    InstanceLock lock(ChannelPath(dir, kInstanceLockName));
    for (int i = 0; i < kLockWaitSeconds && lock.HeldElsewhere(); ++i)
        std::this_thread::sleep_for(std::chrono::seconds(1));
    if (lock.HeldElsewhere()) {
        std::fprintf(stderr, "qorvane: the running console did not end\n");
        return 1;
    }
    return 0;
}

int RunConsoleRequest(int message) {
    SendConsoleControl(RuntimeDirectory(), message);
    return 0;
}
