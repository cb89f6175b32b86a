// The process-wide traffic hook; the account manager installs it.
#include "runtime/traffic_hook.h"

std::atomic<TrafficHookFn> TrafficHook{nullptr};
