// The per-connection refusal replies of the SOCKS service.
#include "proxies/socks_refusal.h"

#include <cstring>

void SocksRefusals::Add(int sock) {
    std::lock_guard<std::mutex> guard(mutex_);
    // Assigning replaces an entry left under the same descriptor number, so a connection starts
    // silent.
    replies_[sock] = Reply{};
}

void SocksRefusals::Remove(int sock) {
    std::lock_guard<std::mutex> guard(mutex_);
    replies_.erase(sock);
}

void SocksRefusals::Expect(int sock, const uint8_t* octets, std::size_t size) {
    Reply reply;
    // Octets that do not fit are dropped whole, leaving a silent refusal.
    if (octets != nullptr && size <= kMaxReply) {
        std::memcpy(reply.octets, octets, size);
        reply.size = size;
    }
    std::lock_guard<std::mutex> guard(mutex_);
    auto it = replies_.find(sock);
    // Only registered sockets are updated; an entry is never created here.
    if (it != replies_.end()) it->second = reply;
}

SocksRefusals::Reply SocksRefusals::For(int sock) const {
    std::lock_guard<std::mutex> guard(mutex_);
    auto it = replies_.find(sock);
    // Returned as a copy, so the caller can send it without holding the lock.
    return it != replies_.end() ? it->second : Reply{};
}
