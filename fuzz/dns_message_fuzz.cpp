// Feeds arbitrary datagrams to the DNS responder and the name expander: in an exact-size
// buffer (any octet read or written beyond the datagram is caught by the sanitizer) and in
// the responder's full 4096-octet buffer, where the answer may grow.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "proxies/dns_messages.h"

namespace {

void Check(bool condition) {
    if (!condition) std::abort();
}

// Every name with an even length resolves, so that both answer paths are reached.
bool Resolve(const char* name, uint32_t& address) {
    address = 0x0100007F;
    return std::strlen(name) % 2 == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size > dns::kMessageCapacity) return 0;
    std::vector<uint8_t> exact(data, data + size);
    Check(dns::Respond(exact.data(), size, size, Resolve) <= size);

    std::vector<uint8_t> full(dns::kMessageCapacity);
    std::memcpy(full.data(), data, size);
    std::size_t answer = dns::Respond(full.data(), size, full.size(), Resolve);
    Check(answer <= full.size());
    if (answer > 0) Check(answer >= dns::kHeaderSize);

    std::vector<uint8_t> again(data, data + size);
    for (std::size_t offset = 0; offset < size && offset < 64; ++offset) {
        char text[dns::kMaxNameSize];
        std::size_t end = 0;
        if (dns::ExpandName(again.data(), size, offset, text, end)) {
            Check(end > offset && end <= size);
            Check(std::strlen(text) < dns::kMaxNameSize);
        }
    }
    return 0;
}
