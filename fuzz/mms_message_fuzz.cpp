// Feeds arbitrary octets to the MMS message reader, the text conversions, the transport
// rewrite and the recording rewrite.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "proxies/mms_messages.h"

namespace {
void Check(bool condition) {
    if (!condition) std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    std::vector<uint8_t> message(data, data + size);
    if (size >= mms::kHeaderSize) {
        // MessageSize gets only the pointer, so the size test above must come first: a shorter
        // input would let it read past the end.
        std::size_t whole = mms::MessageSize(message.data());
        Check(whole == 0 || (whole >= mms::kHeaderSize && whole <= mms::kBufferSize));
        // Cuts the input to the one message its header announces. If the announced size exceeds
        // the input, the message stays as it is, so the readers below also meet messages that end
        // too early.
        if (whole != 0 && whole <= size) message.resize(whole);
    }
    mms::HasSwitchFlag(message.data(), message.size());

    std::string host;
    int port = 0;
    if (mms::FindServer(mms::TextAt(message.data(), message.size(), mms::kHostTextOffset), host, port)) {
        Check(!host.empty() && host.size() <= mms::kMaxHostLength && port >= 1 && port <= 65535);
    }
    std::string transport = mms::TextAt(message.data(), message.size(), mms::kTransportTextOffset);
    mms::TransportText parts;
    if (mms::SplitTransport(transport, parts)) {
        // The longest dotted IPv4 address, 15 characters, and the highest port make the rewritten
        // text about as long as it can get, which tests the room in the message hardest.
        std::string text = mms::FormatTransport("192.168.100.200", parts.transport, 65535);
        std::vector<uint8_t> copy = message;
        if (mms::WriteTextAt(copy.data(), copy.size(), mms::kTransportTextOffset, text)) {
            // The transport text came out of the converter, so it goes back unchanged.
            Check(mms::TextAt(copy.data(), copy.size(), mms::kTransportTextOffset) == text);
        }
    }

    std::string recording(reinterpret_cast<const char*>(data), size);
    std::string rewritten = mms::RewriteRecording(recording);
    // Allows 7687 octets of growth for each started group of 8 input octets. For 20 octets that is
    // 20 + (2 + 1) * 7687 = 23081; the + 1 covers inputs under 8 octets.
    Check(rewritten.size() <= recording.size() + (recording.size() / 8 + 1) * 7687);
    return 0;
}
