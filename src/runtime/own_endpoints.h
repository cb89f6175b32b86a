// The proxy's own listening TCP endpoints, so that no handler connects back into the proxy: a
// client that names one of our ports as its destination would otherwise make the proxy connect
// to itself again and again.
#pragma once

#include <netinet/in.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

class OwnEndpoints {
public:
    static OwnEndpoints& Instance();

    // address in network order; INADDR_ANY stands for every address of this host. Every Add
    // is matched by one Remove with the same values when the socket closes.
    void Add(uint32_t address, int port);
    void Remove(uint32_t address, int port);

    // True when a TCP connection to address:port (network order address, host order port)
    // would reach one of the registered listeners: the same address, or any local address
    // (127.0.0.0/8, 0.0.0.0, an interface address) for a listener bound to INADDR_ANY.
    bool Contains(in_addr address, int port) const;

private:
    struct Endpoint {
        uint32_t address;
        int port;
    };
    static bool IsLocalAddress(uint32_t address);

    mutable std::mutex lock_;
    std::vector<Endpoint> endpoints_;
    // One bit per port with at least one registered endpoint: the common case (a destination
    // port of none of our listeners) is answered without the lock.
    std::array<std::atomic<uint64_t>, 65536 / 64> portBits_{};
};
