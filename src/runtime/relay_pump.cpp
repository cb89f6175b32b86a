// The two-socket relay that carries almost all proxied traffic. Every block read is reported
// to the traffic hook before it is forwarded, so the hook can pace the connection.
#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <memory>

#include "config/runtime_mirrors.h"
#include "runtime/bug_trace.h"
#include "runtime/listening_service.h"
#include "runtime/socket_primitives.h"
#include "runtime/traffic_hook.h"

namespace {

// Block sizes. A relay starts with the stack block; a read that fills its block shows a bulk
// stream, which moves up to the large block (allocated once per relay): fewer system calls,
// socket-lock rounds and wake-ups per byte. After a hook call that paced the connection (it
// slept), the next read takes the nominal block, so that pacing stays smooth.
constexpr int kStackBlockSize = 64 * 1024;
constexpr int kBulkBlockSize = 512 * 1024;
constexpr int kPacedBlockSize = static_cast<int>(kRelayBlockSize);
// A hook call longer than this paced the connection.
constexpr auto kPacingSign = std::chrono::milliseconds(2);
// Reads taken from one socket per pass before both sockets are polled again.
constexpr int kReadsPerPass = 16;
constexpr int kWaitStepMs = 1000;

enum class Flow { kMoved, kNothing, kEnded };

bool Live(const std::atomic<int>& running, const JobSlot& slot) {
    return running.load(std::memory_order_relaxed) != 0 && slot.Alive();
}

class RelayBuffer {
  public:
    char* Data() { return size_ > kStackBlockSize ? bulk_.get() : stack_; }
    int Size() const { return size_; }
    // Chooses the block of the next read after one of count bytes whose hook call took hookTime.
    void Adapt(int count, std::chrono::steady_clock::duration hookTime) {
        if (hookTime > kPacingSign) {
            size_ = kPacedBlockSize;
        } else if (count == size_ && size_ < kStackBlockSize) {
            size_ = kStackBlockSize;
        } else if (count == size_ && size_ < kBulkBlockSize) {
            if (!bulk_) bulk_ = std::make_unique_for_overwrite<char[]>(kBulkBlockSize);
            size_ = kBulkBlockSize;
        }
    }

  private:
    char stack_[kStackBlockSize];
    std::unique_ptr<char[]> bulk_;
    int size_ = kStackBlockSize;
};

// Moves what is waiting on from to `to`: each block is reported to the hook, then sent whole.
// kEnded when the peer closed, a socket failed, or the send gave up (stop, kill, idle).
Flow Forward(const std::atomic<int>& running, JobSlot& slot, int from, int to, int direction,
             RelayBuffer& buffer) {
    Flow flow = Flow::kNothing;
    for (int i = 0; i < kReadsPerPass && Live(running, slot); ++i) {
        char* data = buffer.Data();
        int size = buffer.Size();
        ssize_t n = ::recv(from, data, static_cast<std::size_t>(size), MSG_DONTWAIT);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) return flow;
            return Flow::kEnded;
        }
        if (n == 0) return Flow::kEnded;
        int count = static_cast<int>(n);
        auto hookStart = std::chrono::steady_clock::now();
        ReportTraffic(slot, count, direction);
        auto hookTime = std::chrono::steady_clock::now() - hookStart;
        if (!SendBounded(running, &slot, to, data, count)) return Flow::kEnded;
        if (BugTraceEnabled()) WriteCapture(data, count);
        flow = Flow::kMoved;
        buffer.Adapt(count, hookTime);
        if (count < size) break;  // drained for now
    }
    return flow;
}

}  // namespace

int ListeningService::RelayPump(JobSlot& slot, int first, int second) {
    RelayBuffer buffer;
    int64_t lastTraffic = MonotonicMs();
    constexpr short kReadable = POLLIN | POLLHUP | POLLERR;
    while (Live(running, slot)) {
        pollfd sockets[2] = {{first, POLLIN, 0}, {second, POLLIN, 0}};
        int n = ::poll(sockets, 2, kWaitStepMs);
        if (n == 0) {
            if (IdleExpired(lastTraffic)) return 0;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 || ((sockets[0].revents | sockets[1].revents) & POLLNVAL)) return 10;
        lastTraffic = MonotonicMs();
        // Both directions are served in one pass when both are ready, the server side first.
        for (int side = 0; side < 2; ++side) {
            if ((sockets[side].revents & kReadable) == 0) continue;
            int from = side == 0 ? first : second;
            int to = side == 0 ? second : first;
            if (Forward(running, slot, from, to, side == 0 ? 1 : 0, buffer) == Flow::kEnded) {
                // A stop or kill that cut a send short is reported as such.
                return Live(running, slot) ? 0 : 16;
            }
        }
    }
    return 16;
}
