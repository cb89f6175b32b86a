// The engine's housekeeping loop: the dial at engine start, and the machine's own address
// table refreshed about every 60 seconds.
#pragma once

#include "runtime/listening_service.h"

class HousekeepingService : public ListeningService {
public:
    using ListeningService::ListeningService;
    // Runs on a pool worker while the service runs.
    void HandleConnection(JobSlot& slot) override;
};
