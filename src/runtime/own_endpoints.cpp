// Registry of the proxy's own listening endpoints.
#include "runtime/own_endpoints.h"

#include <algorithm>

#include "platform/local_addresses.h"

namespace {

constexpr int kMaxLocalAddresses = 64;

bool InPortRange(int port) { return port >= 1 && port <= 65535; }

}  // namespace

OwnEndpoints& OwnEndpoints::Instance() {
    // Never destroyed: services left running at exit may still unregister.
    static OwnEndpoints* registry = new OwnEndpoints();
    return *registry;
}

void OwnEndpoints::Add(uint32_t address, int port) {
    if (!InPortRange(port)) return;
    std::lock_guard<std::mutex> guard(lock_);
    endpoints_.push_back({address, port});
    portBits_[port / 64].fetch_or(uint64_t{1} << (port % 64), std::memory_order_release);
}

void OwnEndpoints::Remove(uint32_t address, int port) {
    if (!InPortRange(port)) return;
    std::lock_guard<std::mutex> guard(lock_);
    auto found = std::find_if(endpoints_.begin(), endpoints_.end(),
                              [&](const Endpoint& e) { return e.address == address && e.port == port; });
    if (found == endpoints_.end()) return;
    endpoints_.erase(found);
    bool portStillUsed = std::any_of(endpoints_.begin(), endpoints_.end(),
                                     [&](const Endpoint& e) { return e.port == port; });
    if (!portStillUsed) {
        portBits_[port / 64].fetch_and(~(uint64_t{1} << (port % 64)), std::memory_order_release);
    }
}

bool OwnEndpoints::IsLocalAddress(uint32_t address) {
    uint32_t host = ntohl(address);
    // 0.0.0.0 as a destination reaches this host, as does all of 127.0.0.0/8.
    if (host == INADDR_ANY || (host >> 24) == 127) return true;
    uint32_t local[kMaxLocalAddresses];
    int count = ListLocalAddresses(local, kMaxLocalAddresses);
    return std::find(local, local + count, address) != local + count;
}

bool OwnEndpoints::Contains(in_addr address, int port) const {
    if (!InPortRange(port)) return false;
    if ((portBits_[port / 64].load(std::memory_order_acquire) & (uint64_t{1} << (port % 64))) == 0) return false;
    bool wildcard = false;
    {
        std::lock_guard<std::mutex> guard(lock_);
        for (const Endpoint& e : endpoints_) {
            if (e.port != port) continue;
            if (e.address == address.s_addr) return true;
            if (e.address == htonl(INADDR_ANY)) wildcard = true;
        }
    }
    // The interface list is read outside the lock; it changes with the network, so it is not kept.
    return wildcard && IsLocalAddress(address.s_addr);
}
