// The two-socket relay that carries almost all proxied traffic. Every block read is reported
// to the traffic hook before it is forwarded, so the hook can pace the connection.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <cstddef>

#include "config/runtime_mirrors.h"
#include "runtime/bug_trace.h"
#include "runtime/listening_service.h"
#include "runtime/socket_primitives.h"
#include "runtime/traffic_hook.h"
#include "runtime/unique_fd.h"
#include "runtime/worker_stack.h"

namespace {

// Block sizes, chosen per direction from what sees the blocks. A paced or filtered direction
// reads the nominal block, the step that pacing is made for (a larger read would be held back
// as one long wait). A direction that nothing inspects reads large blocks: fewer system calls
// and wake-ups per byte. Datagrams are always read whole.
constexpr int kPacedBlockSize = static_cast<int>(kRelayBlockSize);
constexpr int kOpenBlockSize = 64 * 1024;  // also room for the largest datagram
// Reads taken from one socket per pass before both sockets are polled again.
constexpr int kReadsPerPass = 16;
constexpr int kWaitStepMs = 1000;
// How often a running relay asks again what inspects it (an account edit may add a limit).
constexpr int64_t kReaskMs = 1000;

enum class Flow { kMoved, kNothing, kEnded };

bool Live(const std::atomic<int>& running, const JobSlot& slot) {
    return running.load(std::memory_order_relaxed) != 0 && slot.Alive();
}

bool IsDatagram(int sock) {
    int type = 0;
    socklen_t size = sizeof type;
    return ::getsockopt(sock, SOL_SOCKET, SO_TYPE, &type, &size) == 0 && type == SOCK_DGRAM;
}

// A send into a reset connection by splice cannot be told not to raise SIGPIPE, so the relay
// splices only where the process ignores it (the worker pool sees to that).
bool SigpipeIgnored() {
    struct sigaction current {};
    return ::sigaction(SIGPIPE, nullptr, &current) == 0 && current.sa_handler == SIG_IGN;
}

// The relay's copy buffer, mapped when data first flows and unmapped after a second of
// silence: an idle relayed connection holds no buffer memory, and only the pages that reads
// fill ever become resident (a paced relay touches one).
class RelayBuffer {
  public:
    RelayBuffer() = default;
    RelayBuffer(const RelayBuffer&) = delete;
    RelayBuffer& operator=(const RelayBuffer&) = delete;
    ~RelayBuffer() { Release(); }

    // kOpenBlockSize bytes, or null when no memory could be mapped.
    char* Data() {
        if (data_ == nullptr) {
            void* block = ::mmap(nullptr, kOpenBlockSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS,
                                 -1, 0);
            if (block != MAP_FAILED) data_ = static_cast<char*>(block);
        }
        return data_;
    }
    void Release() {
        if (data_ != nullptr) ::munmap(data_, kOpenBlockSize);
        data_ = nullptr;
    }
    bool Mapped() const { return data_ != nullptr; }

  private:
    char* data_ = nullptr;
};

// One direction of the relay. A bulk direction that nothing inspects moves its bytes with
// splice(2) through a pipe of its own: socket to socket inside the kernel, no copy through
// this process and no buffer of ours.
struct Lane {
    int from = -1;
    int to = -1;
    int direction = 0;
    bool inspected = false;
    UniqueFd pipeRead, pipeWrite;  // open while the lane splices
    bool Splicing() const { return pipeRead.Valid(); }
};

class Relay {
  public:
    Relay(const std::atomic<int>& running, JobSlot& slot, int first, int second)
        // Both sockets are of one kind (a UDP port map relays datagrams both ways), so the
        // first tells.
        : running_(running), slot_(slot), datagrams_(IsDatagram(first)) {
        lanes_[0].from = first;
        lanes_[0].to = second;
        lanes_[0].direction = 1;
        lanes_[1].from = second;
        lanes_[1].to = first;
        lanes_[1].direction = 0;
    }
    Relay(const Relay&) = delete;
    Relay& operator=(const Relay&) = delete;
    ~Relay() { RestoreBlocking(); }

    int Run();

  private:
    void Choose(int64_t now);
    Flow Copy(Lane& lane, char* data);
    Flow CopyWithoutBuffer(Lane& lane);
    bool Forward(Lane& lane, const char* data, int count);
    Flow Splice(Lane& lane);
    bool DrainPipe(Lane& lane, int count);
    void StartSplicing(Lane& lane);
    // Only between two steps, when the lane's pipe is empty.
    static void StopSplicing(Lane& lane) {
        lane.pipeRead.Reset();
        lane.pipeWrite.Reset();
    }
    bool MakeNonBlocking();
    void RestoreBlocking();

    const std::atomic<int>& running_;
    JobSlot& slot_;
    const bool datagrams_;
    Lane lanes_[2];  // [0] server to client (download), [1] client to server (upload)
    RelayBuffer buffer_;
    int64_t askedAt_ = 0;
    // The sockets' file flags before the relay made them non-blocking for splice; -1 untouched.
    int savedFlags_[2] = {-1, -1};
};

// Asks what inspects each direction; a lane that is inspected now, or whose blocks must be
// captured, stops splicing (its pipe is empty between two steps).
void Relay::Choose(int64_t now) {
    for (Lane& lane : lanes_) {
        lane.inspected = !datagrams_ && InspectsTraffic(slot_, lane.direction);
        if (lane.inspected || BugTraceEnabled()) StopSplicing(lane);
    }
    askedAt_ = now;
}

// Moves what is waiting on the lane's source in reads of the lane's block size: each block is
// reported to the hook, then sent whole. kEnded when the peer closed, a socket failed, or the
// send gave up (stop, kill, idle).
Flow Relay::Copy(Lane& lane, char* data) {
    const int size = lane.inspected ? kPacedBlockSize : kOpenBlockSize;
    Flow flow = Flow::kNothing;
    for (int i = 0; i < kReadsPerPass && Live(running_, slot_); ++i) {
        ssize_t n = ReceiveNow(lane.from, data, size, 0);
        if (NothingWaiting(n)) return flow;
        if (n <= 0) return Flow::kEnded;
        int count = static_cast<int>(n);
        if (!Forward(lane, data, count)) return Flow::kEnded;
        flow = Flow::kMoved;
        if (count < size) break;  // drained for now
        // A full open block shows a bulk stream: splice the rest.
        if (!lane.inspected && !datagrams_) {
            StartSplicing(lane);
            if (lane.Splicing()) break;
        }
    }
    return flow;
}

// One block read: reported to the hook, then sent whole; false when the send gave up.
bool Relay::Forward(Lane& lane, const char* data, int count) {
    ReportTraffic(slot_, count, lane.direction);
    if (!SendBounded(running_, &slot_, lane.to, data, count)) return false;
    if (BugTraceEnabled()) WriteCapture(data, count);
    return true;
}

// The first read while no copy buffer is mapped goes to a block on this frame's stack: a
// connection that only moves small pieces, or just closes, never maps the buffer (mapping and
// unmapping take the process's address-space lock, which parallel connections contend for).
// Not inlined, so that the block lies below the relay's own frame and its page is given back
// with the idle stack. A full block shows more waiting: the mapped buffer takes over. Datagrams
// always go through the buffer, which holds the largest one whole.
[[gnu::noinline]] Flow Relay::CopyWithoutBuffer(Lane& lane) {
    char block[kPacedBlockSize];
    ssize_t n = ReceiveNow(lane.from, block, sizeof block, 0);
    if (NothingWaiting(n)) return Flow::kNothing;
    if (n <= 0) return Flow::kEnded;
    if (!Forward(lane, block, static_cast<int>(n))) return Flow::kEnded;
    if (static_cast<std::size_t>(n) < sizeof block) return Flow::kMoved;
    char* data = buffer_.Data();
    if (data == nullptr) return Flow::kEnded;
    return Copy(lane, data) == Flow::kEnded ? Flow::kEnded : Flow::kMoved;
}

Flow Relay::Splice(Lane& lane) {
    Flow flow = Flow::kNothing;
    for (int i = 0; i < kReadsPerPass && Live(running_, slot_); ++i) {
        ssize_t n = ::splice(lane.from, nullptr, lane.pipeWrite.Get(), nullptr, kOpenBlockSize,
                             SPLICE_F_MOVE | SPLICE_F_NONBLOCK);
        if (n < 0 && errno == EINTR) continue;
        if (NothingWaiting(n)) return flow;
        if (n <= 0) return Flow::kEnded;
        int count = static_cast<int>(n);
        ReportTraffic(slot_, count, lane.direction);
        if (!DrainPipe(lane, count)) return Flow::kEnded;
        flow = Flow::kMoved;
        if (count < kOpenBlockSize) break;  // drained for now
    }
    return flow;
}

// Sends the count bytes in the lane's pipe on, waiting for room in one-second steps while the
// relay lives and the idle time-out has not passed since the last progress.
bool Relay::DrainPipe(Lane& lane, int count) {
    int64_t lastProgress = MonotonicMs();
    while (count > 0) {
        if (!Live(running_, slot_)) return false;
        ssize_t n = ::splice(lane.pipeRead.Get(), nullptr, lane.to, nullptr, static_cast<std::size_t>(count),
                             SPLICE_F_MOVE | SPLICE_F_NONBLOCK);
        if (n > 0) {
            count -= static_cast<int>(n);
            lastProgress = MonotonicMs();
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (!NothingWaiting(n)) return false;
        pollfd entry{lane.to, POLLOUT, 0};
        if (::poll(&entry, 1, kWaitStepMs) < 0 && errno != EINTR) return false;
        if (IdleExpired(lastProgress)) return false;
    }
    return true;
}

// Gives the lane a pipe, when the process and both sockets allow it; otherwise the lane copies on.
void Relay::StartSplicing(Lane& lane) {
    if (BugTraceEnabled() || !SigpipeIgnored()) return;
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) return;  // e.g. out of descriptors
    UniqueFd read(ends[0]), write(ends[1]);
    if (!MakeNonBlocking()) return;
    lane.pipeRead = std::move(read);
    lane.pipeWrite = std::move(write);
}

// splice honours only the sockets' own blocking mode, so both become non-blocking for the rest
// of the relay; the receives and sends of the copy path do not wait either way.
bool Relay::MakeNonBlocking() {
    for (int i = 0; i < 2; ++i) {
        if (savedFlags_[i] >= 0) continue;
        int sock = lanes_[i].from;
        int flags = ::fcntl(sock, F_GETFL);
        if (flags < 0) return false;
        if ((flags & O_NONBLOCK) == 0 && ::fcntl(sock, F_SETFL, flags | O_NONBLOCK) != 0) return false;
        savedFlags_[i] = flags;
    }
    return true;
}

void Relay::RestoreBlocking() {
    for (int i = 0; i < 2; ++i) {
        if (savedFlags_[i] >= 0 && (savedFlags_[i] & O_NONBLOCK) == 0) {
            (void)::fcntl(lanes_[i].from, F_SETFL, savedFlags_[i]);
        }
    }
}

int Relay::Run() {
    int64_t lastTraffic = MonotonicMs();
    Choose(lastTraffic);
    // Whether the stack pages under the relay have been given back since traffic last flowed.
    bool stackReleased = false;
    // Urgent bytes are asked for too, so that they are turned inline and relayed in place
    // rather than left to block the stream behind them.
    constexpr short kReadable = POLLIN | POLLPRI | POLLHUP | POLLERR;
    while (Live(running_, slot_)) {
        pollfd sockets[2] = {{lanes_[0].from, POLLIN | POLLPRI, 0}, {lanes_[1].from, POLLIN | POLLPRI, 0}};
        int n = ::poll(sockets, 2, kWaitStepMs);
        if (n == 0) {
            // A second of silence: an idle connection keeps neither buffer nor pipes, nor the
            // stack pages that the handler's deeper calls filled before the relay began.
            buffer_.Release();
            for (Lane& lane : lanes_) StopSplicing(lane);
            if (!stackReleased) ReleaseIdleStack();
            stackReleased = true;
            if (IdleExpired(lastTraffic)) return 0;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 || ((sockets[0].revents | sockets[1].revents) & POLLNVAL)) return 10;
        lastTraffic = MonotonicMs();
        stackReleased = false;
        if (lastTraffic - askedAt_ >= kReaskMs) Choose(lastTraffic);
        // Both directions are served in one pass when both are ready, the server side first.
        for (int side = 0; side < 2; ++side) {
            if ((sockets[side].revents & kReadable) == 0) continue;
            Lane& lane = lanes_[side];
            if (sockets[side].revents & POLLPRI) {
                EnableInlineUrgentData(sockets[side].fd);
                // splice stops at the urgent mark and takes nothing while the urgent octet is
                // next, so the poll would wake at once, pass after pass; receives take it in
                // place (the pipe is empty between two steps).
                StopSplicing(lane);
            }
            Flow flow;
            if (lane.Splicing()) {
                flow = Splice(lane);
            } else if (!buffer_.Mapped() && !datagrams_) {
                flow = CopyWithoutBuffer(lane);
            } else {
                char* data = buffer_.Data();
                if (data == nullptr) return 10;
                flow = Copy(lane, data);
            }
            // A stop or kill that cut a send short is reported as such.
            if (flow == Flow::kEnded) return Live(running_, slot_) ? 0 : 16;
        }
    }
    return 16;
}

}  // namespace

int ListeningService::RelayPump(JobSlot& slot, int first, int second) {
    Relay relay(running, slot, first, second);
    return relay.Run();
}
