// The FTP proxy: the client logs in as "user@site[:port]", the proxy logs in at that server as
// "user" and relays the control conversation, rewriting PORT and PASV so that every data
// connection runs through the proxy in the direction the client chose.
#pragma once

#include "runtime/listening_service.h"

class FtpService : public ListeningService {
  public:
    using ListeningService::ListeningService;

    // Admits the client, runs its session and ends it; the pool closes the client socket.
    void HandleConnection(JobSlot& slot) override;
    int ServiceKind() const override { return kKindFtp; }
};
