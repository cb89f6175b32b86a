// Fuzzes the host-name check and the canonical spelling: what passes holds only name
// characters, numeric spellings agree with the system's inet_aton, and canonical forms are
// fixed points.
#include <arpa/inet.h>

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "runtime/host_name.h"

namespace {
void Check(bool condition) {
    if (!condition) std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const bool valid = IsValidHostName(text);
    for (char c : text) {
        if (valid) Check(std::strchr("-._", c) != nullptr || std::isalnum(static_cast<unsigned char>(c)));
    }
    uint32_t address = 0;
    const bool numeric = ParseNumericIpv4(text, address);
    if (valid && text.find('\0') == std::string::npos) {
        in_addr expected{};
        const bool systemReads = ::inet_aton(text.c_str(), &expected) != 0;
        Check(numeric == systemReads);
        if (numeric) Check(address == expected.s_addr);
    }
    char canonical[kMaxHostNameLength + 1];
    if (CanonicalHostName(text, canonical, sizeof canonical)) {
        Check(valid && IsValidHostName(canonical));
        char again[kMaxHostNameLength + 1];
        Check(CanonicalHostName(canonical, again, sizeof again) && std::strcmp(again, canonical) == 0);
    } else {
        Check(canonical[0] == '\0');
    }
    return 0;
}
