// The socket work of the SOCKS and MMS handlers that the runtime primitives do not cover:
// buffered reading of a peer's messages, waits on several sockets, listeners, datagram
// sockets, addresses and name look-ups.
#pragma once

#include <netinet/in.h>

#include <cstddef>
#include <cstdint>
#include <memory>

#include "runtime/unique_fd.h"

class ListeningService;
struct JobSlot;

// Octets received from one peer and not yet consumed. Reading a block at a time and parsing
// from here costs one receive per message instead of one per field; whatever arrives behind
// a message stays here for the next step (a relay forwards it first). The buffer is on the heap,
// taken at the first receive and given back by Release, so that a connection that goes on to
// relay keeps neither it nor the stack pages it would fill.
class PeerInput {
  public:
    static constexpr int kCapacity = 4096;

    // Never null; with nothing received yet, a pointer to no octets.
    const uint8_t* Data() const { return data_ ? data_.get() + start_ : &kNothing; }
    int Available() const { return end_ - start_; }
    void Consume(int count);
    // Frees the buffer when nothing is waiting in it; a later receive takes a new one.
    void Release();
    // Receives (one bounded RecvTimed at a time) until at least count octets are waiting.
    // count must not exceed kCapacity. False when the peer closes, fails, stays silent past
    // the idle time-out, or the service stops.
    bool Fill(ListeningService& service, int sock, int count);
    // Receives whatever one RecvTimed brings (at least one octet) unless octets are waiting.
    bool FillSome(ListeningService& service, int sock);

  private:
    static constexpr uint8_t kNothing = 0;

    void Compact();

    std::unique_ptr<uint8_t[]> data_;
    int start_ = 0;
    int end_ = 0;
};

// One socket of a multi-socket wait.
struct WaitEntry {
    int sock = -1;
    bool ready = false;
};
// Polls the entries for input for at most timeoutMs: 1 something is ready (flags set), 0
// nothing, -1 the wait failed or a socket is invalid. A socket with a pending error or a
// closed peer counts as ready; the next receive reports it.
int WaitAny(WaitEntry* entries, int count, int timeoutMs);

// A multi-socket wait loop's clock: the connection ends when nothing has been ready for
// longer than the idle time-out, when the slot stops running or the service stops.
class IdleClock {
  public:
    IdleClock();
    void Touch();
    bool Expired() const;

  private:
    int64_t last_;
};
// Whether a wait loop may go on: the slot still running and the service too.
bool KeepServing(const ListeningService& service, const JobSlot& slot);

// A TCP socket bound to any address with a port the system chooses, listening with a backlog
// of 5. created: false when no socket could be made (bind and listen failures leave it true).
UniqueFd OpenBindListener(bool& created);
// A datagram socket bound to any address, port 0, with send and receive buffers of
// bufferSize octets (0: the system's). Invalid on failure.
UniqueFd OpenUdpSocket(int bufferSize);
UniqueFd OpenTcpSocket();
// Accepts one connection; the peer's address in peer. Invalid on failure.
UniqueFd AcceptPeer(int listener, sockaddr_in& peer);

bool LocalAddress(int sock, sockaddr_in& out);
// The port of a socket's local end in host order, 0 when unknown.
uint16_t LocalPort(int sock);
void SetNoDelay(int sock);

// The first IPv4 address of a name (a dotted address is taken as it is). Network order.
bool ResolveIpv4(const char* name, uint32_t& address);
