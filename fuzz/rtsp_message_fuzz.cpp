// Feeds arbitrary octets to the RTSP head reader and the SETUP transport rewrites: the input is
// read as a SETUP head and as the server's answer to it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "web/rtsp_messages.h"

namespace {
void Check(bool condition) {
    if (!condition) std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::size_t length = RtspHeadLength(input.substr(0, kRtspHeadLimit));
    // The zero test must precede the substr: for length 0, length - 4 would wrap to a huge
    // unsigned start and substr would throw.
    Check(length <= size && (length == 0 || input.substr(length - 4, 4) == "\r\n\r\n"));
    // Without a complete head the whole input is used, so the functions below also face text that
    // lacks the closing blank line or is longer than kRtspHeadLimit.
    const std::string_view head = length > 0 ? input.substr(0, length) : input;
    Check(RtspContentLength(head) >= -1);
    IsRtspSuccess(head);
    IsRtspSetup(head);

    const RtspHeader transport = FindRtspHeader(head, "Transport");
    // The header is a half-open range within head, so end may equal head.size().
    Check(!transport.Found() || (transport.start < transport.end && transport.end <= head.size()));
    const RtspTransport chosen = ChooseRtspTransport(transport.value);
    if (IsUdpTransport(chosen.kind)) Check(chosen.clientPorts[0] >= 1 && chosen.clientPorts[0] <= 65535);
    const int proxyPorts[2] = {40000, 40001};
    const std::string request = RewriteSetupRequest(head, chosen, proxyPorts);
    Check(request.size() <= head.size() + 2 * kRtspHeadLimit);
    int serverPorts[2] = {0, 0};
    // The ports are checked only for an accepted UDP answer; otherwise the zeros set above may
    // remain.
    if (ReadSetupAnswer(head, chosen, serverPorts) && IsUdpTransport(chosen.kind)) {
        Check(serverPorts[0] >= 1 && serverPorts[0] <= 65535);
    }
    RewriteSetupAnswer(head, chosen, proxyPorts);
    return 0;
}
