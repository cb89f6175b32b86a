// An ICMP socket for echo requests: a raw socket when the process may open one, else the
// kernel's ICMP datagram socket (unprivileged ping, net.ipv4.ping_group_range).
#pragma once

#include <cstddef>
#include <cstdint>

// One ICMP message as received, the IP header taken off whichever socket kind brought it.
struct IcmpMessage {
    static constexpr std::size_t kCapacity = 321;
    uint32_t source = 0;  // network order
    int ttl = 0;
    uint8_t data[kCapacity] = {};
    std::size_t size = 0;
};

class IcmpEchoSocket {
  public:
    IcmpEchoSocket() = default;
    ~IcmpEchoSocket();
    IcmpEchoSocket(const IcmpEchoSocket&) = delete;
    IcmpEchoSocket& operator=(const IcmpEchoSocket&) = delete;

    // Tries a raw socket, then a datagram socket. False with the system's error code in error
    // when neither may be opened.
    bool Open(int& error);
    // A datagram socket's kernel sets the identifier of each request itself and passes up only
    // the replies to it; a raw socket sees every ICMP message that reaches the host.
    bool Raw() const { return raw_; }

    // Sends one ICMP message (header included) to address (network order).
    bool Send(uint32_t address, const uint8_t* message, std::size_t size, int& error);
    // 1 readable, 0 nothing within timeoutMs, -1 the wait failed (error set).
    int WaitReadable(int timeoutMs, int& error);
    // Receives one datagram without waiting for it.
    bool Receive(IcmpMessage& out, int& error);
    // Closes the socket; false with error when the close failed.
    bool Close(int& error);

  private:
    int fd_ = -1;
    bool raw_ = false;
};
