// The data-connection relay of the FTP proxy: one receive and one bounded send per ready
// socket and pass of the session loop. A bulk transfer moves through a pipe with splice(2), so
// that its octets are never copied into the process; the traffic hook still sees every block
// before it is forwarded.
#include "proxies/ftp_data_relay.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "config/runtime_mirrors.h"
#include "runtime/bug_trace.h"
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

// Waits in one-second steps for room on sock while the receiver is not reading. True when
// there is room (or an error that the next call reports); false when the wait failed, the slot
// was killed, the service stopped or the idle time-out passed since lastProgress.
bool AwaitRoom(const ListeningService& service, const JobSlot& slot, int sock, int64_t lastProgress) {
    for (;;) {
        pollfd entry{sock, POLLOUT, 0};
        int n = ::poll(&entry, 1, kWaitStepMs);
        if (n > 0) return (entry.revents & POLLNVAL) == 0;
        if (n < 0 && errno != EINTR) return false;
        if (!Live(service, slot) || IdleExpired(lastProgress)) return false;
    }
}

// A splice to a socket whose peer has gone raises SIGPIPE (it has no MSG_NOSIGNAL). While this
// guard lives the calling thread holds the signal blocked; one that was raised meanwhile is
// taken away before the thread's old mask returns, so the call only fails with EPIPE.
class SigpipeGuard {
  public:
    SigpipeGuard() {
        sigemptyset(&pipe_);
        sigaddset(&pipe_, SIGPIPE);
        blocked_ = pthread_sigmask(SIG_BLOCK, &pipe_, &old_) == 0;
    }
    ~SigpipeGuard() {
        if (!blocked_) return;
        if (raised_) {
            const timespec none{0, 0};
            while (sigtimedwait(&pipe_, nullptr, &none) == SIGPIPE) {
            }
        }
        pthread_sigmask(SIG_SETMASK, &old_, nullptr);
    }
    SigpipeGuard(const SigpipeGuard&) = delete;
    SigpipeGuard& operator=(const SigpipeGuard&) = delete;
    void NoteRaised() { raised_ = true; }

  private:
    sigset_t pipe_;
    sigset_t old_;
    bool blocked_ = false;
    bool raised_ = false;
};

}  // namespace

void FtpDataRelay::PrepareSockets(int first, int second) {
    for (int sock : {first, second}) {
        int modes = ::fcntl(sock, F_GETFL);
        if (modes >= 0) ::fcntl(sock, F_SETFL, modes | O_NONBLOCK);
        EnableInlineUrgentData(sock);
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
    // splice stops at TCP's urgent mark: with the urgent octet next it takes nothing, however
    // often the poll wakes for it. A receive takes that octet (inline), or finds nothing either.
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        return CopyForward(service, slot, from, to, direction);
    }
    if (n <= 0) return false;
    int count = static_cast<int>(n);
    Report(slot, count, direction);
    if (DrainPipe(service, slot, to, count)) return true;
    // Octets left in the pipe belong to this transfer only: the next one gets a fresh pipe.
    pipeRead_.Reset();
    pipeWrite_.Reset();
    return false;
}

bool FtpDataRelay::DrainPipe(ListeningService& service, JobSlot& slot, int to, int length) {
    SigpipeGuard sigpipe;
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
        if (n < 0 && errno == EPIPE) sigpipe.NoteRaised();
        if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) return false;
        if (!AwaitRoom(service, slot, to, lastProgress)) return false;
    }
    return true;
}

bool FtpDataRelay::CopyForward(ListeningService& service, JobSlot& slot, int from, int to, int direction) {
    if (!buffer_) buffer_ = std::make_unique_for_overwrite<char[]>(kBulkBlockSize);
    // One receive of what is waiting: the session's poll said the socket is ready, and a
    // wake-up with nothing to take goes back to that poll instead of waiting here.
    ssize_t received = ReceiveNow(from, buffer_.get(), NextSize(), 0);
    if (NothingWaiting(received)) return true;
    if (received <= 0) return false;
    int length = static_cast<int>(received);
    Report(slot, length, direction);
    if (!SendLive(service, slot, to, buffer_.get(), length)) return false;
    if (BugTraceEnabled()) WriteCapture(buffer_.get(), length);
    return true;
}

bool FtpDataRelay::SendLive(ListeningService& service, JobSlot& slot, int to, const char* data, int length) {
    int64_t lastProgress = MonotonicMs();
    while (length > 0) {
        if (!Live(service, slot)) return false;
        ssize_t n = ::send(to, data, static_cast<std::size_t>(length), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            data += n;
            length -= static_cast<int>(n);
            lastProgress = MonotonicMs();
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) return false;
        if (!AwaitRoom(service, slot, to, lastProgress)) return false;
    }
    return true;
}
