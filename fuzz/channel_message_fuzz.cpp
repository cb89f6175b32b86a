// Feeds arbitrary octets to the console-channel message reader in chunks of varying size, and
// checks that it frames every message by its command's fixed size and never takes more than it
// was given. The list decoders get whatever complete entries the input holds.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "host/channel_messages.h"

namespace {

void Check(bool condition) {
    if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    MessageReader reader;
    std::size_t at = 0;
    std::size_t chunk = size > 0 ? (data[0] % 17) + 1 : 1;
    while (at < size) {
        std::size_t n = std::min(chunk, size - at);
        std::vector<char> piece(data + at, data + at + n);  // exact size: overreads are caught
        std::size_t used = reader.Feed(piece.data(), piece.size());
        Check(used <= n);
        if (auto m = reader.Next()) {
            Check(m->payload.size() == PayloadSize(m->command));
            Check(FieldString(m->payload).size() <= m->payload.size());
        } else {
            Check(used == n);
        }
        at += used;
    }
    std::vector<char> raw(data, data + size);
    for (std::size_t i = 0; i + kClientEntrySize <= raw.size(); i += kClientEntrySize)
        Check(DecodeClientEntry(raw.data() + i).userName.size() < kUserNameField);
    for (std::size_t i = 0; i + kServiceEntrySize <= raw.size(); i += kServiceEntrySize)
        Check(DecodeServiceEntry(raw.data() + i).name.size() < kServiceNameField);
    return 0;
}
