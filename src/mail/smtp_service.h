// The SMTP relay: the client authenticates with AUTH LOGIN as "account#server"; the proxy logs in
// at that server with the same credentials and relays the rest of the conversation. Before a
// login it accepts no mail.
#pragma once

#include <string>

#include "runtime/listening_service.h"

class ServerLink;

class SmtpService : public ListeningService {
  public:
    using ListeningService::ListeningService;

    // Returns when the session ends; the pool closes the client socket afterwards.
    void HandleConnection(JobSlot& slot) override;
    int ServiceKind() const override { return kKindMail; }

  private:
    void Serve(JobSlot& slot);
    // The two-prompt exchange and everything after it; the connection ends afterwards.
    void LoginExchange(JobSlot& slot, const std::string& hostName);
    // Greets the server (220, EHLO, STARTTLS when offered and wanted) and authenticates with the
    // account's credentials. True when the second credential has been sent.
    bool LoginAtServer(ServerLink& link, const std::string& host, const std::string& hostName,
                       const std::string& account, const std::string& password);
    // The path of an empty account name: greets the server with HELO. True when it answered 250.
    bool GreetWithHelo(ServerLink& link, const std::string& host, const std::string& hostName);
    // Reads the server's greeting and sends EHLO; with TLS wanted and offered, secures the link and
    // sends EHLO again. False when the login must not go on.
    bool OpenServerSession(ServerLink& link, const std::string& host, const std::string& hostName, bool helo);
};
