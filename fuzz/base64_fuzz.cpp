// Base64: decoding any text stays inside its output capacity, and what is encoded decodes back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "runtime/listening_service.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    // The first byte picks the output capacity, so the cut-off rules are exercised too.
    int capacity = 1 + data[0] % 64;
    ++data;
    --size;

    std::string text(reinterpret_cast<const char*>(data), size);  // decoding reads up to a NUL
    std::vector<char> decoded(static_cast<std::size_t>(capacity));
    ListeningService::Base64Decode(text.c_str(), decoded.data(), capacity);
    if (std::memchr(decoded.data(), '\0', decoded.size()) == nullptr) std::abort();

    std::vector<char> encoded(static_cast<std::size_t>(capacity));
    ListeningService::Base64Encode(data, static_cast<int>(size), encoded.data(), capacity);
    if (std::memchr(encoded.data(), '\0', encoded.size()) == nullptr) std::abort();

    // Whole round trip: plenty of room, and input without NUL bytes (the decoder gives text).
    if (std::memchr(data, '\0', size) == nullptr) {
        std::vector<char> full(size * 4 / 3 + 16);
        ListeningService::Base64Encode(data, static_cast<int>(size), full.data(),
                                       static_cast<int>(full.size()));
        std::vector<char> back(size + 1);
        ListeningService::Base64Decode(full.data(), back.data(), static_cast<int>(back.size()));
        if (std::strlen(back.data()) != size || std::memcmp(back.data(), data, size) != 0) std::abort();
    }
    return 0;
}
