// The DNS responder: a port-0 service whose one pool job answers UDP queries on port 53 from
// the system's resolver until the service stops.
#pragma once

#include <netinet/in.h>

#include <cstdint>

#include "runtime/listening_service.h"

class DnsService : public ListeningService {
  public:
    using ListeningService::ListeningService;
    ~DnsService() override { Stop(); }

    // The port-0 job: opens the socket, answers datagrams until the service stops, closes it.
    // slot.socket is -1 and stays so.
    void HandleConnection(JobSlot& slot) override;

    // Where the responder listens: any address, port 53, unless QORVANE_DNS_ADDRESS names
    // "a.b.c.d" or "a.b.c.d:port" (a machine that keeps port 53 of other addresses for a
    // resolver of its own, and the tests).
    static sockaddr_in ListenAddress();

    // Whether a query that reached this host's address local (network order) is answered:
    // always while DisableExternalUser is off; otherwise only on loopback and the LAN
    // addresses of the settings, so that an Internet-facing address is no open resolver.
    static bool AnswersOn(uint32_t local);

  private:
    // One answering loop on the shared socket; several run at once so that one slow look-up
    // does not hold up every later query.
    void ServeDatagrams(int sock);
};
