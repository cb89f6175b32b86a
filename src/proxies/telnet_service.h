// The Telnet gateway: a prompt of the proxy's own from which the user opens Telnet sessions to
// other hosts (returning to the prompt when one ends) and pings hosts.
#pragma once

#include <string>

#include "runtime/listening_service.h"

class IcmpEchoSocket;

class TelnetService : public ListeningService {
  public:
    using ListeningService::ListeningService;

    // The prompt loop. Returns when the user quits, a read or send at the prompt fails, or the
    // slot or service stops; the pool closes the client socket afterwards.
    void HandleConnection(JobSlot& slot) override;
    int ServiceKind() const override { return kKindTelnet; }

  private:
    // One line as typed, terminator included, after backspace editing. False when the peek
    // or read fails or brings nothing.
    bool ReadCommandLine(int sock, std::string& line);
    // Connects to the host the argument names and relays until either side ends.
    void Open(JobSlot& slot, const std::string& argument);
    // Five echo requests to host, their results written to the client.
    void Ping(JobSlot& slot, const std::string& host);
    // Waits up to kEchoWaitMs for the reply to one request, in waits of at most a second that
    // end with the slot or the service.
    void AwaitEchoReply(JobSlot& slot, IcmpEchoSocket& icmp, int number, uint16_t identifier,
                        uint16_t sequence);
    void SendFormatted(int sock, const char* format, ...) __attribute__((format(printf, 3, 4)));
};
