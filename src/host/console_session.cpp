// The console's connection to its engine, and the move of the engine to and from the service.
#include "host/console_session.h"

#include <chrono>
#include <cstdio>
#include <thread>

#include "config/settings.h"
#include "config/text_lookup.h"
#include "host/channel_host.h"
#include "host/channel_paths.h"
#include "host/console_ui.h"
#include "host/service_host.h"

namespace {

// How long a new console waits for the old one to end after the take-over.
constexpr int kLockWaitSeconds = 30;

bool WaitForLock(InstanceLock& lock) {
    for (int i = 0; i < kLockWaitSeconds; ++i) {
        if (!lock.Acquire()) return true;
        std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    return !lock.Acquire();
}

}  // namespace

ConsoleSession::ConsoleSession(ConsoleUi& ui, std::string dir)
    : ui_(ui), dir_(std::move(dir)), lock_(ChannelPath(dir_, kInstanceLockName)) {}

bool ConsoleSession::Open() {
    if (lock_.Acquire()) {
        // Another console runs: its engine drops it, it ends and frees the lock.
        std::string engineDir = FindEngineDirectory();
        if (engineDir.empty() || !RequestTakeOver(engineDir) || !WaitForLock(lock_)) return false;
    }
    lock_.Release();
    std::string dir = FindEngineDirectory();
    engineHere_ = dir.empty();
    if (engineHere_) {
        dir = dir_;
        if (!OpenEngineChannel(dir)) return false;
    }
    if (!console_.Open(dir, &ui_)) {
        CloseEngineChannel();
        engineHere_ = false;
        return false;
    }
    RouteConsoleQueries(&console_);
    return true;
}

void ConsoleSession::Close() {
    RouteConsoleQueries(nullptr);
    console_.Close();
    if (engineHere_) CloseEngineChannel();
    engineHere_ = false;
}

void ConsoleSession::StartEngine() {
    console_.Request(kEngineStart, nullptr, 0, false);
    // A query on the same connection is answered only after the start has been handled.
    console_.Request(kSessionCount, nullptr, 0, true);
}

void ConsoleSession::StopEngine() {
    console_.Request(kEngineStop, nullptr, 0, false);
    console_.Request(kSessionCount, nullptr, 0, true);
}

void ConsoleSession::Reconnect() {
    if (!Open()) ui_.ShowNotice(TranslateText("Create Pipe Failed."));
    AcquireLock();
    StartEngine();
}

void ConsoleSession::SwitchEngineHost(int previous) {
    const int current = gSettings.NTService;
    if (previous == current) return;
    if (current) {
        WriteNTService(1);
        if (!InstallService()) WriteNTService(0);
        StopEngine();
        Close();
        ReleaseLock();
        // A failed start leaves no service: the console then hosts the engine again.
        if (!StartServiceAndWait()) std::fprintf(stderr, "qorvane: the service did not start\n");
    } else {
        WriteNTService(0);
        StopEngine();
        Close();
        ReleaseLock();
        UninstallService();
    }
    Reconnect();
}
