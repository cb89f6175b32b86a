// The port maps' connection handler: each TCP connection or UDP conversation on an entry's port
// is carried to the entry's destination, answered with the PAC script ("autoproxy"), or turned
// into a query of the entry's web service ("proxy:").
#pragma once

#include "runtime/port_map_service.h"

class PortMapHandler : public PortMapService {
  public:
    using PortMapService::PortMapService;
    ~PortMapHandler() override { Stop(); }

    // HandlePortMap. For a UDP entry the slot's socket is the entry's own, connected to the
    // sender; it is always given back to the entry before this returns. A TCP client socket is
    // closed by the pool.
    void HandleConnection(JobSlot& slot) override;

    // Reads one proxy request from the client and asks queryHost:queryPort for
    // queryPath?host=..&url=..; relays the answer. 0 when the request could not be read or the
    // service not reached, 16 otherwise (also for a request that is not an absolute http URL,
    // which is closed without an answer).
    int ForwardQuery(JobSlot& slot, const char* queryHost, const char* queryPath, int queryPort);

  private:
    void Serve(JobSlot& slot, const PortMapEntry& entry);
    void AnswerPac(JobSlot& slot);
    void CarryToDestination(JobSlot& slot, const PortMapEntry& entry);
};
