// The SOCKS service: SOCKS 5 (CONNECT, BIND, UDP ASSOCIATE, user name and password), SOCKS 4
// and 4a (CONNECT, BIND), and MMS players, told apart by the first octet on the one port.
#pragma once

#include <netinet/in.h>

#include <cstdint>

#include "proxies/socks_messages.h"
#include "proxies/socks_refusal.h"
#include "runtime/listening_service.h"
#include "runtime/unique_fd.h"

class PeerInput;

class SocksService : public ListeningService {
  public:
    using ListeningService::ListeningService;

    // Always ends the connection; the pool closes the client socket afterwards. Admission
    // comes once the first message shows the protocol (the SOCKS5 greeting, the SOCKS4
    // request, an MMS player's first octet); every exit after it calls EndSession.
    void HandleConnection(JobSlot& slot) override;
    int ServiceKind() const override { return kKindSocks; }
    // Tells a refused client in its own protocol at the point its connection has reached (see
    // SocksRefusals); the notice text itself is not sent.
    int SendRefusal(int sock, const char* notice) override;

    // An MMS player's connection; input holds what the player has sent so far, from its first
    // octet (1) on. Returns 0; the caller ends the session.
    int HandleMms(JobSlot& slot, PeerInput& input);

  private:
    // SOCKS5: input holds the greeting from VER on. accepted: when the connection was taken
    // (monotonic ms), which bounds the wait for the greeting before admission.
    void Serve5(JobSlot& slot, PeerInput& input, int64_t accepted);
    bool Authenticate5(JobSlot& slot, PeerInput& input);
    void Connect5(JobSlot& slot, PeerInput& input, const socks::Request5& request);
    void Bind5(JobSlot& slot, PeerInput& input, const socks::Request5& request);
    // The UDP relay (socks_udp.cpp).
    void Associate5(JobSlot& slot, PeerInput& input, const socks::Request5& request);
    // SOCKS4 and 4a: input holds the request from VN on; accepted as for Serve5.
    void Serve4(JobSlot& slot, PeerInput& input, int64_t accepted);
    void Connect4(JobSlot& slot, PeerInput& input, const socks::Request4& request);
    void Bind4(JobSlot& slot, PeerInput& input, const socks::Request4& request);

    // Waits, by the idle rule, for the peer a BIND expects on listener. expected: the peer's
    // address (network order), or 0 for anyone; other callers are closed. Ends (invalid
    // result) when the client sends anything or closes, or on a failed wait or accept.
    UniqueFd AwaitBindPeer(JobSlot& slot, const PeerInput& input, int listener, uint32_t expected,
                           sockaddr_in& peer);
    // Forwards what the client sent behind its request, then relays until either side ends.
    void Relay(JobSlot& slot, PeerInput& input, int outbound);
    void LogRequest(JobSlot& slot, const char* protocol, const char* command, const char* host, int port);
    bool SendReply(JobSlot& slot, const uint8_t* reply, std::size_t size);

    SocksRefusals refusals_;
};
