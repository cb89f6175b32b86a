// The process-wide hook that sees every relayed block before it is forwarded, and the query
// with which the relay learns whether the hook paces or examines a connection's blocks.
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

// True when a bandwidth limit or a content filter sees the blocks of this job in this
// direction: the relay then reads in the small block that pacing and filters are made for,
// otherwise in large blocks. Asked when a relay starts and about once a second while it runs.
using TrafficInspectedFn = bool (*)(const JobSlot& slot, int direction);

extern std::atomic<TrafficInspectedFn> TrafficInspected;

// Without a query, a hook that is installed may pace anything, so the answer is yes; with no
// hook at all nothing looks at the blocks.
inline bool InspectsTraffic(const JobSlot& slot, int direction) {
    if (TrafficInspectedFn query = TrafficInspected.load(std::memory_order_acquire)) {
        return query(slot, direction);
    }
    return TrafficHook.load(std::memory_order_acquire) != nullptr;
}
