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
#include "host/console_session.h"
#include "host/console_ui.h"
#include "host/service_host.h"
#include "host/service_mode.h"
#include "platform/instance_lock.h"
#include "platform/runtime_dir.h"

namespace {

// How long "-uninstall" waits for the console it ended.
constexpr int kConsoleEndSeconds = 30;

void Notice(ConsoleUi& ui, const char* english) { ui.ShowNotice(TranslateText(english)); }

}  // namespace

int RunConsole() {
    sigset_t stopSignals;
    // Comes before the session and control threads are started, since a new thread inherits the
    // signal mask of its creator.
    BlockStopSignals(stopSignals);
    PrepareEngine();
    std::unique_ptr<ConsoleUi> ui = MakeConsoleUi();

    const std::string dir = RuntimeDirectory();
    if (!PrepareRuntimeDirectory(dir, static_cast<gid_t>(-1))) {
        Notice(*ui, "Create Pipe Failed.");
        return 1;
    }
    ConsoleSession session(*ui, dir);
    if (!session.Open()) {
        Notice(*ui, "Create Pipe Failed.");
        return 1;
    }
    // True is the failure here: another process holds the lock. Session.Open let go of it after
    // its own check, so another console may have taken it since.
    if (session.AcquireLock()) {
        Notice(*ui, "Another instance of Qorvane has been run!");
        return 1;
    }
    // A refused login leaves before the control socket is opened and the engine is started.
    if (gSettings.PasswordProtect && gSettings.PasswordProtectStartup && !ui->RequireLogin()) return 1;
    ConsoleControl control;
    control.Open(dir, *ui);
    if (session.EngineHere()) session.StartEngine();
    ChooseInitialLanguage();
    ui->AttachSession(&session);
    int status = ui->Run();
    // The control thread calls into ui, so it is joined before the engine stops and ui is
    // destroyed.
    control.Close();
    // A console beside the service leaves that engine running.
    if (session.EngineHere()) session.StopEngine();
    // Must follow StopEngine, which sends its requests over this connection, and the EngineHere
    // test, whose flag Close clears.
    session.Close();
    // Released last, because RunUninstall and a console taking over read a free lock as the sign
    // that this one has finished.
    session.ReleaseLock();
    return status;
}

int RunInstallService() {
    WriteNTService(0);
    WriteNTService(1);
    // InstallService removes the old unit first.
    if (!InstallService()) {
        // Takes back the 1 written above, so that the setting does not name a service that was not
        // installed.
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
    // The result is not needed: with no console running, the lock is free and the loop below ends
    // at once.
    SendConsoleControl(dir, kControlEnd);
    InstanceLock lock(ChannelPath(dir, kInstanceLockName));
    // Looks once a second, up to 30 times, and does not sleep when the lock is already free.
    for (int i = 0; i < kConsoleEndSeconds && lock.HeldElsewhere(); ++i)
        std::this_thread::sleep_for(std::chrono::seconds(1));
    // Asked again because the loop also ends when its count runs out, and the lock may have come
    // free during the last sleep.
    if (lock.HeldElsewhere()) {
        std::fprintf(stderr, "qorvane: the running console did not end\n");
        return 1;
    }
    return 0;
}

int RunConsoleRequest(int message) {
    // The result is dropped, as a missing console is no error for these commands.
    SendConsoleControl(RuntimeDirectory(), message);
    return 0;
}
