// The two-socket relay that carries almost all proxied traffic. Every block read is reported
// to the traffic hook before it is forwarded, so the hook can pace the connection.
#include <poll.h>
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

// The relay's one buffer, mapped when data first flows and unmapped after a second of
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

  private:
    char* data_ = nullptr;
};

// Moves what is waiting on from to `to` in reads of up to size bytes: each block is reported
// to the hook, then sent whole. kEnded when the peer closed, a socket failed, or the send gave
// up (stop, kill, idle).
Flow Forward(const std::atomic<int>& running, JobSlot& slot, int from, int to, int direction, char* data,
             int size) {
    Flow flow = Flow::kNothing;
    for (int i = 0; i < kReadsPerPass && Live(running, slot); ++i) {
        ssize_t n = ReceiveNow(from, data, size, 0);
        if (NothingWaiting(n)) return flow;
        if (n <= 0) return Flow::kEnded;
        int count = static_cast<int>(n);
        ReportTraffic(slot, count, direction);
        if (!SendBounded(running, &slot, to, data, count)) return Flow::kEnded;
        if (BugTraceEnabled()) WriteCapture(data, count);
        flow = Flow::kMoved;
        if (count < size) break;  // drained for now
    }
    return flow;
}

}  // namespace

int ListeningService::RelayPump(JobSlot& slot, int first, int second) {
    const bool datagrams = IsDatagram(first) || IsDatagram(second);
    int blockSize[2] = {kOpenBlockSize, kOpenBlockSize};  // by direction
    int64_t askedAt = 0;
    auto chooseBlocks = [&](int64_t now) {
        for (int direction = 0; direction < 2; ++direction) {
            blockSize[direction] = datagrams || !InspectsTraffic(slot, direction) ? kOpenBlockSize : kPacedBlockSize;
        }
        askedAt = now;
    };
    RelayBuffer buffer;
    int64_t lastTraffic = MonotonicMs();
    chooseBlocks(lastTraffic);
    // Urgent bytes are asked for too, so that they are turned inline and relayed in place
    // rather than left to block the stream behind them.
    constexpr short kReadable = POLLIN | POLLPRI | POLLHUP | POLLERR;
    while (Live(running, slot)) {
        pollfd sockets[2] = {{first, POLLIN | POLLPRI, 0}, {second, POLLIN | POLLPRI, 0}};
        int n = ::poll(sockets, 2, kWaitStepMs);
        if (n == 0) {
            buffer.Release();
            if (IdleExpired(lastTraffic)) return 0;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 || ((sockets[0].revents | sockets[1].revents) & POLLNVAL)) return 10;
        lastTraffic = MonotonicMs();
        if (lastTraffic - askedAt >= kReaskMs) chooseBlocks(lastTraffic);
        char* data = buffer.Data();
        if (data == nullptr) return 10;
        // Both directions are served in one pass when both are ready, the server side first.
        for (int side = 0; side < 2; ++side) {
            if ((sockets[side].revents & kReadable) == 0) continue;
            if (sockets[side].revents & POLLPRI) EnableInlineUrgentData(sockets[side].fd);
            int from = side == 0 ? first : second;
            int to = side == 0 ? second : first;
            int direction = side == 0 ? 1 : 0;
            if (Forward(running, slot, from, to, direction, data, blockSize[direction]) == Flow::kEnded) {
                // A stop or kill that cut a send short is reported as such.
                return Live(running, slot) ? 0 : 16;
            }
        }
    }
    return 16;
}
