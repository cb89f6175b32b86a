// The process-wide hook that sees every relayed block before it is forwarded.
#pragma once

#include <atomic>

struct JobSlot;

// direction 1: bytes read from the server side (download); 0: read from the client (upload).
// The hook may sleep to pace the connection; it runs on the relaying worker.
using TrafficHookFn = int (*)(JobSlot& slot, int count, int direction);

extern std::atomic<TrafficHookFn> TrafficHook;

inline void ReportTraffic(JobSlot& slot, int count, int direction) {
    if (TrafficHookFn hook = TrafficHook.load(std::memory_order_acquire)) hook(slot, count, direction);
}
