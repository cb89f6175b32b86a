// The two-socket relay that carries almost all proxied traffic. Every block read is reported
// to the traffic hook before it is forwarded, so the hook can pace the connection.
#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <cstddef>

#include "config/runtime_mirrors.h"
#include "runtime/bug_trace.h"
#include "runtime/listening_service.h"
#include "runtime/socket_primitives.h"
#include "runtime/traffic_hook.h"

namespace {

// Much larger than the nominal relay block: fewer system calls and acknowledgements per byte.
// It lives on the worker's stack and serves every block of both directions.
constexpr int kPumpBlockSize = 64 * 1024;
// Reads taken from one socket per pass before both sockets are polled again.
constexpr int kReadsPerPass = 16;
constexpr int kWaitStepMs = 1000;

enum class Flow { kMoved, kNothing, kEnded };

bool Live(const std::atomic<int>& running, const JobSlot& slot) {
    return running.load(std::memory_order_relaxed) != 0 && slot.Alive();
}

// Moves what is waiting on from to `to`: each block is reported to the hook, then sent whole.
// kEnded when the peer closed, a socket failed, or the send gave up (stop, kill, idle).
Flow Forward(const std::atomic<int>& running, JobSlot& slot, int from, int to, int direction, char* buffer) {
    Flow flow = Flow::kNothing;
    for (int i = 0; i < kReadsPerPass && Live(running, slot); ++i) {
        ssize_t n = ::recv(from, buffer, kPumpBlockSize, MSG_DONTWAIT);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) return flow;
            return Flow::kEnded;
        }
        if (n == 0) return Flow::kEnded;
        int count = static_cast<int>(n);
        ReportTraffic(slot, count, direction);
        if (!SendBounded(running, &slot, to, buffer, count)) return Flow::kEnded;
        if (BugTraceEnabled()) WriteCapture(buffer, count);
        flow = Flow::kMoved;
        if (count < kPumpBlockSize) break;  // drained for now
    }
    return flow;
}

}  // namespace

int ListeningService::RelayPump(JobSlot& slot, int first, int second) {
    char buffer[kPumpBlockSize];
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
