// The service that listens on every port-map entry at once (TCP and UDP) and posts one job per
// TCP connection or UDP conversation. The forwarding handler derives from it.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <mutex>

#include "config/settings.h"
#include "runtime/listening_service.h"

inline constexpr std::size_t kPortMapHostSize = 264;
inline constexpr int kPortMapTcp = 0;
inline constexpr int kPortMapUdp = 1;

struct PortMapEntry {
    // The entry's own socket, -1 when none. A UDP entry's socket is lent to the job that
    // serves its current client and given back with PortMapService::GiveBack.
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
    // else minus the local port of the first entry that could not be bound (none stays bound).
    int Start();

    // Watches every entry socket until the service stops, then closes them.
    void Run() override;
    // Without a forwarding handler a job is simply ended; a UDP entry's datagram is dropped
    // and its socket given back.
    void HandleConnection(JobSlot& slot) override;
    int ServiceKind() const override { return kKindOthers; }

protected:
    // The first entry of the socket's type whose local port is the socket's local port.
    PortMapEntry* FindEntry(int sock);
    // Takes a UDP entry's socket back from the slot (which then holds -1), loosens its
    // association with the last client and watches it again; closes it once the service stopped.
    void GiveBack(PortMapEntry& entry, JobSlot& slot);

private:
    bool BindEntry(PortMapEntry& entry);
    void ServeDatagram(PortMapEntry& entry);
    bool ServeConnection(PortMapEntry& entry);
    void CloseEntries();

    std::array<PortMapEntry, kMaxMapEntries> entries_;
    int entryCount_ = 0;
    // Orders a UDP hand-back against the closing of the entries when the loop ends.
    std::mutex handBack_;
    bool watching_ = false;
};
