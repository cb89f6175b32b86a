// The data-connection relay of the FTP proxy: one receive and one bounded send per ready
// socket and pass of the session loop. A bulk transfer moves through a pipe with splice(2), so
// that its octets are never copied into the process; the traffic hook still sees every block
// before it is forwarded.
#include "proxies/ftp_data_relay.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "config/runtime_mirrors.h"
#include "runtime/job_slot.h"
#include "runtime/listening_service.h"
#include "runtime/socket_primitives.h"
#include "runtime/traffic_hook.h"

namespace {

// A receive takes what the socket holds, up to this much: few system calls per octet on a
// fast link.
constexpr int kBulkBlockSize = 256 * 1024;
constexpr int kPacedBlockSize = static_cast<int>(kRelayBlockSize);
// The pipe holds one bulk block.
constexpr int kPipeSize = kBulkBlockSize;
// A hook call longer than this paced the connection.
constexpr auto kPacingSign = std::chrono::milliseconds(2);
constexpr int kWaitStepMs = 1000;
constexpr unsigned kSpliceFlags = SPLICE_F_MOVE | SPLICE_F_NONBLOCK;

bool Live(const ListeningService& service, const JobSlot& slot) {
    return service.IsRunning() && slot.Alive();
}

// Waits up to a second for room on sock: 1 room (or an error the next call reports), 0 none
// yet, -1 the wait failed.
int WaitWritable(int sock) {
    pollfd entry{sock, POLLOUT, 0};
    int n = ::poll(&entry, 1, kWaitStepMs);
    if (n == 0 || (n < 0 && errno == EINTR)) return 0;
    if (n < 0 || (entry.revents & POLLNVAL)) return -1;
    return 1;
}

}  // namespace

void FtpDataRelay::PrepareSockets(int first, int second) {
    for (int sock : {first, second}) {
        int modes = ::fcntl(sock, F_GETFL);
        if (modes >= 0) ::fcntl(sock, F_SETFL, modes | O_NONBLOCK);
    }
}

int FtpDataRelay::NextSize() const { return paced_ ? kPacedBlockSize : kBulkBlockSize; }

void FtpDataRelay::Report(JobSlot& slot, int count, int direction) {
    auto hookStart = std::chrono::steady_clock::now();
    ReportTraffic(slot, count, direction);
    paced_ = std::chrono::steady_clock::now() - hookStart > kPacingSign;
}

bool FtpDataRelay::Forward(ListeningService& service, JobSlot& slot, int from, int to, int direction) {
    if (!BugTraceEnabled() && OpenPipe()) return SpliceForward(service, slot, from, to, direction);
    return CopyForward(service, slot, from, to, direction);
}

bool FtpDataRelay::OpenPipe() {
    if (pipeRead_.Valid()) return true;
    if (pipeFailed_) return false;
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) {
        pipeFailed_ = true;
        return false;
    }
    pipeRead_.Reset(ends[0]);
    pipeWrite_.Reset(ends[1]);
    ::fcntl(ends[1], F_SETPIPE_SZ, kPipeSize);  // a smaller pipe only means more calls
    return true;
}

bool FtpDataRelay::SpliceForward(ListeningService& service, JobSlot& slot, int from, int to, int direction) {
    ssize_t n;
    do {
        n = ::splice(from, nullptr, pipeWrite_.Get(), nullptr, static_cast<std::size_t>(NextSize()),
                     kSpliceFlags);
    } while (n < 0 && errno == EINTR);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;  // nothing after all
    if (n <= 0) return false;
    int count = static_cast<int>(n);
    Report(slot, count, direction);
    if (DrainPipe(service, slot, to, count)) return true;
    // Octets left in the pipe belong to this transfer only: the next one gets a fresh pipe.
    pipeRead_.Reset();
    pipeWrite_.Reset();
    return false;
}

// A splice to a socket whose peer has gone would raise SIGPIPE; the pool ignores it for the
// whole process, so the call fails with EPIPE instead.
bool FtpDataRelay::DrainPipe(ListeningService& service, JobSlot& slot, int to, int length) {
    int64_t lastProgress = MonotonicMs();
    while (length > 0) {
        if (!Live(service, slot)) return false;
        ssize_t n =
            ::splice(pipeRead_.Get(), nullptr, to, nullptr, static_cast<std::size_t>(length), kSpliceFlags);
        if (n > 0) {
            length -= static_cast<int>(n);
            lastProgress = MonotonicMs();
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) return false;
        // The receiver is not reading: wait for room in one-second steps.
        int ready;
        while ((ready = WaitWritable(to)) == 0) {
            if (!Live(service, slot) || IdleExpired(lastProgress)) return false;
        }
        if (ready < 0) return false;
    }
    return true;
}

bool FtpDataRelay::CopyForward(ListeningService& service, JobSlot& slot, int from, int to, int direction) {
    if (!buffer_) buffer_ = std::make_unique_for_overwrite<char[]>(kBulkBlockSize);
    int length = NextSize();
    if (!service.RecvTimed(from, buffer_.get(), length, 0) || length <= 0) return false;
    Report(slot, length, direction);
    return service.SendAll(to, buffer_.get(), length) != 0;
}
