// Feeds arbitrary octets to every SOCKS message reader, whole and as growing prefixes the way
// the handler receives them, and checks that each result stays within what was given.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "proxies/socks_messages.h"

namespace {

void Check(bool condition) {
    if (!condition) std::abort();
}

// A reader's answer for size octets must be consistent: complete within size, more asked for
// beyond it.
void CheckResult(const socks::ParseResult& r, std::size_t size) {
    if (r.status == socks::Parse::kComplete) Check(r.size > 0 && r.size <= size);
    if (r.status == socks::Parse::kNeedMore) Check(r.size > size);
}

template <typename Reader>
void Drive(const uint8_t* data, std::size_t size, Reader read) {
    // Exact-size copies so that the sanitizer sees any read past the end.
    std::size_t have = 0;
    for (int step = 0; step < 600; ++step) {
        std::vector<uint8_t> prefix(data, data + have);
        socks::ParseResult r = read(prefix.data(), prefix.size());
        CheckResult(r, have);
        if (r.status != socks::Parse::kNeedMore || r.size > size) return;
        have = r.size;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    socks::Greeting greeting;
    Drive(data, size, [&](const uint8_t* d, std::size_t n) { return socks::ReadGreeting(d, n, greeting); });
    socks::Credentials credentials;
    Drive(data, size,
          [&](const uint8_t* d, std::size_t n) { return socks::ReadCredentials(d, n, credentials); });
    Check(std::strlen(credentials.userName) < socks::kNameSize);

    socks::Request5 request5;
    Drive(data, size, [&](const uint8_t* d, std::size_t n) {
        socks::ParseResult r = socks::ReadRequest5(d, n, request5);
        if (r.status == socks::Parse::kComplete) {
            uint8_t reply[socks::kReply5Size];
            socks::WriteFailureReply5(request5, reply);
            Check(reply[1] == socks::kGeneralFailure);
        }
        return r;
    });
    socks::Request4 request4;
    Drive(data, size, [&](const uint8_t* d, std::size_t n) {
        socks::ParseResult r = socks::ReadRequest4(d, n, request4);
        if (r.status == socks::Parse::kComplete && request4.hasName) {
            Check(std::strlen(request4.name) <= socks::kMaxSocks4aNameOctets);
        }
        return r;
    });

    std::vector<uint8_t> datagram(data, data + size);
    socks::UdpHeader header;
    if (socks::ReadUdpHeader(datagram.data(), datagram.size(), header)) Check(header.size < datagram.size());
    return 0;
}
