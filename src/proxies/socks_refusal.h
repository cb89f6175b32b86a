// How a refused SOCKS client is told: in the reply its protocol expects at the point the
// connection has reached (05 FF to a greeting, reply 2 to a SOCKS5 request, 91 to a SOCKS4
// request, a failed login to a sub-negotiation), or by closing where no reply can mean
// refusal (MMS players, a connection that already relays). The account manager refuses through
// SocksService::SendRefusal, on the connection's own worker or from the re-check loop, so the
// handler records here what fits each connection as it goes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <unordered_map>

class SocksRefusals {
  public:
    static constexpr std::size_t kMaxReply = 10;

    struct Reply {
        uint8_t octets[kMaxReply] = {};
        std::size_t size = 0;  // 0: close without a word
    };

    // Registers a connection for the life of the scope (silent until told otherwise).
    class Scope {
      public:
        Scope(SocksRefusals& refusals, int sock) : refusals_(refusals), sock_(sock) { refusals_.Add(sock_); }
        ~Scope() { refusals_.Remove(sock_); }
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

      private:
        SocksRefusals& refusals_;
        int sock_;
    };

    // From now on a refusal of sock is told with these octets (size 0 or nullptr: silently).
    void Expect(int sock, const uint8_t* octets, std::size_t size);
    // The refusal for sock as last recorded; silent for a socket that is not registered.
    Reply For(int sock) const;

  private:
    void Add(int sock);
    void Remove(int sock);

    mutable std::mutex mutex_;
    std::unordered_map<int, Reply> replies_;
};
