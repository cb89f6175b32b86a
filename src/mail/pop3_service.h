// The POP3 proxy: the client names its mailbox and its server in USER ("mailbox#server"); the
// proxy logs in there with the mailbox name and relays the rest of the session, optionally
// checking each retrieved message's relays against DNS block lists.
#pragma once

#include <string>

#include "runtime/listening_service.h"

class ServerLink;

class Pop3Service : public ListeningService {
  public:
    using ListeningService::ListeningService;

    // Returns when the session ends; the pool closes the client socket afterwards.
    void HandleConnection(JobSlot& slot) override;
    int ServiceKind() const override { return kKindMail; }

  private:
    void Serve(JobSlot& slot);
    // After the server's greeting: STLS when the server offers it and the settings want it.
    // False when the login must not go on.
    bool SecureLink(ServerLink& link, const std::string& host);
    struct ScanState;
    // The line relay of the spam-checking mode (pop3_spam_relay.cpp).
    void SpamCheckingRelay(JobSlot& slot, ServerLink& link);
    // Passes the server's next line (or piece of a long line) on, tagging a retrieved message at
    // its Subject line. False when the connection must end.
    bool PassServerLine(JobSlot& slot, ServerLink& link, ScanState& scan);
};
