// The data-connection relay of the FTP proxy: one bounded receive and one bounded send per
// ready socket and pass of the session loop.
#include "proxies/ftp_data_relay.h"

#include <chrono>

#include "runtime/listening_service.h"
#include "runtime/traffic_hook.h"

namespace {

// A receive takes what the socket holds, up to this much: few system calls per octet on a
// fast link. The buffer is allocated with the session's first transfer.
constexpr int kBulkBlockSize = 256 * 1024;
constexpr int kPacedBlockSize = static_cast<int>(kRelayBlockSize);
// A hook call longer than this paced the connection.
constexpr auto kPacingSign = std::chrono::milliseconds(2);

}  // namespace

int FtpDataRelay::NextSize() const { return paced_ ? kPacedBlockSize : kBulkBlockSize; }

bool FtpDataRelay::Forward(ListeningService& service, JobSlot& slot, int from, int to, int direction) {
    if (!buffer_) buffer_ = std::make_unique_for_overwrite<char[]>(kBulkBlockSize);
    int length = NextSize();
    if (!service.RecvTimed(from, buffer_.get(), length, 0) || length <= 0) return false;
    auto hookStart = std::chrono::steady_clock::now();
    ReportTraffic(slot, length, direction);
    paced_ = std::chrono::steady_clock::now() - hookStart > kPacingSign;
    return service.SendAll(to, buffer_.get(), length) != 0;
}
