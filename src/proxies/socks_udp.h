// The client end of a SOCKS5 UDP association: which datagrams arriving at the relay socket
// are the client's, and where the relay sends what comes back.
#pragma once

#include <netinet/in.h>

#include <cstddef>
#include <cstdint>

class UdpClientEnd {
  public:
    // address: the client's IPv4 address from its TCP connection (network order); port: the
    // DST.PORT of its request (host order), 0 when the client did not know it yet.
    UdpClientEnd(uint32_t address, uint16_t port) : address_(address), port_(port) {}

    // A datagram is the client's only when it comes from the client's own address and port;
    // another host that uses the same port, whatever it sends, is not the client. With port 0
    // the first datagram from the client's address names the port.
    bool IsClient(const sockaddr_in& source);
    // Whether replies can be sent (the port is known).
    bool Known() const { return port_ != 0; }
    sockaddr_in Address() const;

  private:
    uint32_t address_;
    uint16_t port_;
};
