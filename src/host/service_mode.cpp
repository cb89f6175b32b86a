// "-service": the engine without a console, and the engine end of the console channel.
// systemd's stop (SIGTERM) plays the part of the service manager's stop control; readiness is
// told through NOTIFY_SOCKET once the channel listens and the services have started.
#include "host/service_mode.h"

#include <pthread.h>
#include <signal.h>

#include <cerrno>
#include <cstdio>
#include <ctime>

#include "accounts/account_manager.h"
#include "accounts/client_identification.h"
#include "config/host_link.h"
#include "config/settings.h"
#include "host/channel_dispatch.h"
#include "host/channel_host.h"
#include "host/dialup.h"
#include "host/engine_setup.h"
#include "platform/runtime_dir.h"
#include "platform/service_manager.h"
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

void BlockStopSignals(sigset_t& stopSignals) {
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    signal(SIGPIPE, SIG_IGN);
}

void PrepareEngine() {
    gSettings.Load();
    AccountManager::Instance().LoadAccounts();
    // The LAN address table decides who counts as an external client. The housekeeping loop
    // refreshes it every minute; it is filled once here, before the account manager runs, so
    // that this first pass looks only at the local interfaces.
    DetectLocalAddresses(gSettings.AutoDetect);
    GetHostLink().autoDial = DialConfiguredEntry;
    InstallEngineServices(ProxyEngine::Instance());
}

int RunServiceMode() {
    // Blocked before any thread exists, so every thread inherits the mask and the stop
    // signals are only ever taken by sigtimedwait below.
    sigset_t stopSignals;
    BlockStopSignals(stopSignals);
    PrepareEngine();

    const std::string dir = RuntimeDirectory();
    // Without the channel the engine still serves the proxies; it just cannot be steered.
    if (!OpenEngineChannel(dir))
        std::fprintf(stderr, "qorvane: no console channel: %s is owned by another engine or cannot be made\n",
                     dir.c_str());
    ProxyEngine& engine = ProxyEngine::Instance();
    {
        std::lock_guard<std::mutex> guard(EngineActionLock());
        engine.StartAll();
    }
    NotifyServiceManager("READY=1\nSTATUS=Serving");
    WaitForStopSignal(stopSignals);
    NotifyServiceManager("STOPPING=1");
    // The channel first: a start still waiting for a console's answer gives up at once, and
    // no console request comes in while the engine stops.
    CloseEngineChannel();
    {
        std::lock_guard<std::mutex> guard(EngineActionLock());
        engine.StopAll();
    }
    std::fflush(stderr);
    return 0;
}
