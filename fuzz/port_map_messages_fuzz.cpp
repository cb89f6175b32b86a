// Feeds arbitrary octets to the form encoding and the "proxy:" entry's query builder.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "web/port_map_messages.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::string encoded = UrlEncode(input);
    // Any of these left raw would end or split a field of a query, so the encoder must have
    // replaced them all.
    for (char c : encoded) {
        if (c == ' ' || c == '\r' || c == '\n' || c == '&' || c == '=') std::abort();
    }
    std::string host, path;
    if (SplitProxyEntry(input, host, path) && (path.empty() || path[0] != '/')) std::abort();
    // Rounds down, so 5 octets give a first part of 2 and a second of 3.
    const std::size_t half = size / 2;
    BuildForwardQuery("/q", input.substr(0, half), input.substr(half), "h");
    return 0;
}
