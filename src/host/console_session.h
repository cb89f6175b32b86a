// The console's hold on the engine: the single-instance lock, the console endpoint, and the
// engine endpoint of this process when no service owns the channel. The console role and the
// desktop console's Options dialog (the NTService switch) drive it.
#pragma once

#include <string>

#include "host/console_endpoint.h"
#include "platform/instance_lock.h"

class ConsoleUi;

class ConsoleSession {
public:
    // dir: this user's runtime directory (the lock lives there).
    ConsoleSession(ConsoleUi& ui, std::string dir);
    ~ConsoleSession() { Close(); }

    // Takes over from a running console (it is dropped and ends), then connects to the
    // service's engine, or opens an engine endpoint in this process when no service runs.
    // False when that fails ("Create Pipe Failed.").
    bool Open();
    // Closes the console endpoint and an engine endpoint of this process.
    void Close();
    // True when another process holds the instance lock; false when this session now holds it.
    bool AcquireLock() { return lock_.Acquire(); }
    void ReleaseLock() { lock_.Release(); }
    // Whether the engine runs inside this process.
    bool EngineHere() const { return engineHere_; }
    ConsoleEndpoint& Endpoint() { return console_; }

    // Sends EngineStart or EngineStop and returns once the engine has handled it.
    void StartEngine();
    void StopEngine();

    // After the Options dialog saved the settings and sent the re-apply: when NTService changed
    // from previous, moves the engine between this process and the system service.
    void SwitchEngineHost(int previous);

private:
    void Reconnect();

    ConsoleUi& ui_;
    std::string dir_;
    InstanceLock lock_;
    ConsoleEndpoint console_;
    bool engineHere_ = false;
};
