// The news proxy: a newsreader logs in as "account#host"; the proxy logs in at that NNTP
// server on port 119 and then relays the session unchanged.
#pragma once

#include <string>

#include "runtime/listening_service.h"

class NewsService : public ListeningService {
  public:
    using ListeningService::ListeningService;

    // Always ends the connection; the pool closes the client socket afterwards. After
    // admission every exit calls EndSession.
    void HandleConnection(JobSlot& slot) override;
    int ServiceKind() const override { return kKindOthers; }

  private:
    // The proxy's own part of the dialogue up to the password; false ends the connection.
    bool ReadLogin(int client, std::string& account, std::string& host, std::string& password);
    // One line without its "\r\n"; false when none could be read.
    bool ReadText(int sock, std::string& text);
    // Connects, switches the server to reader mode and logs in; then relays.
    void Serve(JobSlot& slot, const std::string& account, const std::string& host, const std::string& password);
};
