// "-service": the engine without a console. systemd's stop (SIGTERM) plays the part of the
// service manager's stop control.
#include "host/service_mode.h"

#include <pthread.h>
#include <signal.h>

#include <cerrno>
#include <cstdio>
#include <ctime>

#include "accounts/account_manager.h"
#include "accounts/client_identification.h"
#include "config/settings.h"
#include "host/engine_setup.h"
#include "runtime/proxy_engine.h"

namespace {

// Waits, one second at a time, for one of the signals (blocked in every thread).
void WaitForStopSignal(const sigset_t& signals) {
    const timespec step{1, 0};
    for (;;) {
        siginfo_t info;
        int number = sigtimedwait(&signals, &info, &step);
        if (number == SIGTERM || number == SIGINT) return;
    }
}

}  // namespace

int RunServiceMode() {
    // Blocked before any thread exists, so every thread inherits the mask and the stop
    // signals are only ever taken by sigtimedwait below.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    signal(SIGPIPE, SIG_IGN);

    gSettings.Load();
    AccountManager::Instance().LoadAccounts();
    // The LAN address table decides who counts as an external client. The housekeeping loop
    // refreshes it every minute once it exists; until then it is filled once here, before the
    // account manager runs, so that this first pass looks only at the local interfaces.
    DetectLocalAddresses(gSettings.AutoDetect);

    ProxyEngine& engine = ProxyEngine::Instance();
    InstallEngineServices(engine);
    engine.StartAll();
    WaitForStopSignal(stopSignals);
    engine.StopAll();
    std::fflush(stderr);
    return 0;
}
