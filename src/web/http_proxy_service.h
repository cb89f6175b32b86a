// The HTTP proxy service: browsers send it requests with absolute URLs and CONNECT tunnels; one
// client connection carries many requests, and the connection to the current destination is
// kept while the destination's host and port stay the same.
#pragma once

#include "runtime/listening_service.h"

class HttpProxyService : public ListeningService {
  public:
    explicit HttpProxyService(WorkerPool* pool = nullptr) : ListeningService(pool) {}

    // Serves one client connection until it ends. The pool closes the client socket afterwards.
    void HandleConnection(JobSlot& slot) override;
    int ServiceKind() const override { return kKindWww; }
    // A browser shows a refusal only as a page: the notice goes out as the body of a 403 answer.
    int SendRefusal(int sock, const char* notice) override;
};
