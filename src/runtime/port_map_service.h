// The service that listens on every port-map entry at once (TCP and UDP) and posts one job per
// TCP connection or UDP conversation. The forwarding handler derives from it.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

#include "config/settings.h"
#include "runtime/listening_service.h"

inline constexpr std::size_t kPortMapHostSize = 264;
inline constexpr int kPortMapTcp = 0;
inline constexpr int kPortMapUdp = 1;

struct PortMapEntry {
    // The entry's own socket, -1 when none. A UDP entry's socket is lent to the job that
    // serves its current client and given back with PortMapService::GiveBack; an entry
    // without a socket is bound again by the service loop as soon as its port is free.
    std::atomic<int> socket{-1};
    int type = kPortMapTcp;
    // Destination host, "autoproxy", or "proxy:" followed by host and path.
    char host[kPortMapHostSize] = {};
    int destinationPort = 0;
    int localPort = 0;
};

class PortMapService : public ListeningService {
public:
    explicit PortMapService(WorkerPool* pool = nullptr);
    ~PortMapService() override;

    // Replaces the table from the settings' map entries (at most kMaxMapEntries). Only while
    // the service is stopped: the running loop and handlers read the table without a lock.
    void SetEntries(const MapEntry* entries, int count);
    int EntryCount() const { return entryCount_; }
    const PortMapEntry& Entry(int index) const { return entries_[index]; }

    // Binds every entry: 1 on success (also when running already or the table is empty),
    // else minus the local port of the first entry that could not be bound. Either way the
    // service runs with the entries that could be bound, and binds the others once their
    // ports are free. A UDP entry whose socket a job of an earlier start still holds is not a
    // failure: the socket comes back to it when that job ends.
    int Start();

    // Watches every entry socket until the service stops, then closes them.
    void Run() override;
    // Every failed bind of an unbound entry waits this long before the next try.
    static constexpr int kRebindIntervalMs = 1000;
    // Without a forwarding handler a job is simply ended; a UDP entry's datagram is dropped
    // and its socket given back.
    void HandleConnection(JobSlot& slot) override;
    int ServiceKind() const override { return kKindOthers; }

protected:
    // The first entry of the socket's type whose local port is the socket's local port.
    PortMapEntry* FindEntry(int sock);
    // Takes a UDP entry's socket back from the slot (which then holds -1) and gives it to the
    // entry of its port, loosened from the last client, to be watched again. A socket that
    // was shut down under the job (the job was killed) is closed and the entry gets a fresh
    // one. Closed when the service stopped or no entry has that port any more.
    void GiveBack(JobSlot& slot);

private:
    bool BindEntry(PortMapEntry& entry);
    // Both false when the pool no longer takes jobs, which ends the loop.
    bool ServeDatagram(PortMapEntry& entry);
    bool ServeConnection(PortMapEntry& entry);
    // Binds the entries that have no socket, at most once per kRebindIntervalMs.
    void RebindMissing();
    void CloseEntries();

    std::array<PortMapEntry, kMaxMapEntries> entries_;
    int entryCount_ = 0;
    // Orders lending and hand-back against Start, SetEntries and the closing of the entries.
    std::mutex handBack_;
    bool watching_ = false;
    // Local ports of the UDP sockets that jobs hold now, also jobs of an earlier start.
    std::vector<int> lentPorts_;
    int64_t lastRebindMs_ = 0;
};
