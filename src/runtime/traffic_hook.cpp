// The process-wide traffic hook and its query; the account manager installs both.
#include "runtime/traffic_hook.h"

std::atomic<TrafficHookFn> TrafficHook{nullptr};
std::atomic<TrafficInspectedFn> TrafficInspected{nullptr};
