// The four settings the socket layer reads on every call, kept apart from Settings so that
// reading them is safe while a reload rewrites the record.
#include "config/runtime_mirrors.h"

#include <atomic>
#include <cstring>
#include <mutex>

#include "config/settings.h"
#include "platform/program_dir.h"

namespace {

// Relaxed access is enough for these two, since each value stands alone and no other data is
// published through it.
std::atomic<int> gIdleTimeoutSeconds{60};
std::atomic<bool> gBugTrace{false};

struct MirrorTexts {
    std::mutex mutex;
    std::string serverBindIp = "0.0.0.0";
    std::string logFolder;  // empty until set: the program directory's "Log" folder
};

// Being local to the function, the record is built on first use, even when that happens during
// another file's static initialisation.
MirrorTexts& Texts() {
    static MirrorTexts texts;
    return texts;
}

}  // namespace

int IdleTimeoutSeconds() { return gIdleTimeoutSeconds.load(std::memory_order_relaxed); }

bool BugTraceEnabled() { return gBugTrace.load(std::memory_order_relaxed); }

// The copy is made under the lock; a reference would let the caller read the string while
// RefreshMirrors rewrites it.
std::string ServerBindIp() {
    MirrorTexts& t = Texts();
    std::lock_guard<std::mutex> lock(t.mutex);
    return t.serverBindIp;
}

std::string LogFolder() {
    MirrorTexts& t = Texts();
    {
        std::lock_guard<std::mutex> lock(t.mutex);
        if (!t.logFolder.empty()) return t.logFolder;
    }
    // The lock is already released here, so ProgramDirectory runs without it.
    return ProgramDirectory() + "/Log";
}

// The atomics change before the texts, so a reader may briefly see a new time-out with the old
// folder. An empty LogPath brings back the default folder.
void RefreshMirrors(const Settings& settings) {
    gIdleTimeoutSeconds.store(settings.SocketIdleTimeout, std::memory_order_relaxed);
    gBugTrace.store(settings.BugTrace != 0, std::memory_order_relaxed);
    MirrorTexts& t = Texts();
    std::lock_guard<std::mutex> lock(t.mutex);
    t.serverBindIp.assign(settings.ServerBindIP,
                          strnlen(settings.ServerBindIP, sizeof settings.ServerBindIP));
    t.logFolder.assign(settings.LogPath, strnlen(settings.LogPath, sizeof settings.LogPath));
}

void SetIdleTimeoutSeconds(int seconds) { gIdleTimeoutSeconds.store(seconds, std::memory_order_relaxed); }

void SetBugTraceEnabled(bool on) { gBugTrace.store(on, std::memory_order_relaxed); }

void SetLogFolder(const std::string& folder) {
    MirrorTexts& t = Texts();
    std::lock_guard<std::mutex> lock(t.mutex);
    t.logFolder = folder;
}
