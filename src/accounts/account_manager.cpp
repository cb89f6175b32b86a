// Construction of the account manager and its process-wide instance.
#include "accounts/account_manager.h"

#include "accounts/identity_state.h"
#include "accounts/log_state.h"
#include "accounts/session_state.h"
#include "accounts/store_state.h"
#include "runtime/traffic_hook.h"

namespace {
// The hook is a plain function pointer that carries no object, so the entry fetches the instance
// on each call.
int TrafficHookEntry(JobSlot& slot, int count, int direction) {
    return AccountManager::Instance().OnTraffic(slot, count, direction);
}
bool TrafficInspectedEntry(const JobSlot& slot, int direction) {
    return AccountManager::Instance().PacesTraffic(slot, direction);
}
}  // namespace

AccountManager::AccountManager()
    : store_(std::make_unique<StoreState>()),
      sessions_(std::make_unique<SessionState>()),
      identity_(std::make_unique<IdentityState>()),
      log_(std::make_unique<LogState>()) {}

// Stops the service while the state parts still exist; the members are destroyed only after this
// body ends.
AccountManager::~AccountManager() { Stop(); }

AccountManager& AccountManager::Instance() {
    // The initializer runs once even when several threads make the first call, so the hooks are
    // installed once, after the manager is constructed. The query is stored before the hook.
    static AccountManager* instance = [] {
        static AccountManager manager;
        TrafficInspected.store(&TrafficInspectedEntry, std::memory_order_release);
        TrafficHook.store(&TrafficHookEntry, std::memory_order_release);
        return &manager;
    }();
    return *instance;
}
