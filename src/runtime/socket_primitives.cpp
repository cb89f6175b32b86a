// The blocking socket primitives of every service. Each wait is a poll of at most one second,
// repeated while the service runs and the idle time-out has not passed; none of them closes
// a socket.
#include "runtime/socket_primitives.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "config/runtime_mirrors.h"
#include "runtime/bug_trace.h"
#include "runtime/listening_service.h"

namespace {

constexpr int kWaitStepMs = 1000;
constexpr int kDefaultLineSilenceMs = 60000;
// How long ReadLine waits for the LF after a CR that ends what has arrived.
constexpr int kLfWaitTries = 20;
constexpr int kLfWaitStepMs = 10;
std::atomic<int> lineSilenceMs{kDefaultLineSilenceMs};

bool Running(const std::atomic<int>& running) { return running.load(std::memory_order_relaxed) != 0; }

// Waits up to one second for room in the socket's send buffer: 1 room (or an error that the
// next send reports), 0 none yet, -1 the wait itself failed.
int WaitWritable(int sock) {
    pollfd entry{sock, POLLOUT, 0};
    int n = ::poll(&entry, 1, kWaitStepMs);
    if (n == 0 || (n < 0 && errno == EINTR)) return 0;
    if (n < 0 || (entry.revents & POLLNVAL)) return -1;
    return 1;
}

// Takes exactly count bytes that a peek has shown to be waiting, into to (where the peek put
// the same bytes), in as few receives as the socket allows. The bytes are there already, so
// a receive that would wait means the socket was shut down under us: failure.
bool Consume(int sock, char* to, int count) {
    while (count > 0) {
        ssize_t n = ReceiveNow(sock, to, count, 0);
        if (n <= 0) return false;
        to += n;
        count -= static_cast<int>(n);
    }
    return true;
}

// Ends the line at end (dropping one CR right before an LF) and appends CRLF. end is at most
// capacity - 4, so the CRLF and the NUL fit.
int FinishLine(char* buffer, int end, bool atLf, int& length) {
    if (atLf && end > 0 && buffer[end - 1] == '\r') --end;
    std::memcpy(buffer + end, "\r\n", 3);
    length = static_cast<int>(std::strlen(buffer));
    return 1;
}

// Whether the byte after the count peeked bytes (the last of them a CR) arrives within a short
// while and is an LF. Peeks again at most every 10 ms for 200 ms; at holds room for count + 1.
bool LfFollows(int sock, char* at, int count) {
    for (int tries = 0; tries < kLfWaitTries; ++tries) {
        ssize_t peeked = ReceiveNow(sock, at, count + 1, MSG_PEEK);
        if (peeked > count) return at[count] == '\n';
        if (peeked <= 0 && !NothingWaiting(peeked)) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(kLfWaitStepMs));
    }
    return false;
}

}  // namespace

bool ResolveIpv4Address(const char* host, in_addr& address) {
    if (::inet_aton(host, &address) != 0) return true;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host, nullptr, &hints, &found) != 0 || found == nullptr) return false;
    address = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr;
    ::freeaddrinfo(found);
    return true;
}

int64_t MonotonicMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

void EnableInlineUrgentData(int sock) {
    int one = 1;
    (void)::setsockopt(sock, SOL_SOCKET, SO_OOBINLINE, &one, sizeof one);
}

ssize_t ReceiveNow(int sock, char* buffer, int length, int flags) {
    ssize_t n;
    do {
        n = ::recv(sock, buffer, static_cast<std::size_t>(length), flags | MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
    return n;
}

bool NothingWaiting(ssize_t result) { return result < 0 && (errno == EAGAIN || errno == EWOULDBLOCK); }

bool IdleExpired(int64_t since) {
    int idle = IdleTimeoutSeconds();
    return idle > 0 && MonotonicMs() - since > static_cast<int64_t>(idle) * 1000;
}

int ReadLineSilenceMs() { return lineSilenceMs.load(std::memory_order_relaxed); }
void SetReadLineSilenceForTests(int ms) { lineSilenceMs.store(ms > 0 ? ms : kDefaultLineSilenceMs); }

int SendBounded(const std::atomic<int>& running, const JobSlot* slot, int sock, const char* data,
                int length) {
    int64_t lastProgress = MonotonicMs();
    while (length > 0) {
        if (!Running(running) || (slot && !slot->Alive())) return 0;
        ssize_t n = ::send(sock, data, static_cast<std::size_t>(length), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n >= 0) {
            data += n;
            length -= static_cast<int>(n);
            lastProgress = MonotonicMs();
            continue;
        }
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return 0;
        // The peer is not reading: wait for room in one-second steps.
        for (;;) {
            int ready = WaitWritable(sock);
            if (ready > 0) break;
            if (ready < 0) return 0;
            if (!Running(running) || (slot && !slot->Alive()) || IdleExpired(lastProgress)) return 0;
        }
    }
    return 1;
}

int ListeningService::WaitReadable(int sock, int seconds) {
    pollfd entry{sock, POLLIN | POLLPRI, 0};
    int64_t timeoutMs = std::clamp<int64_t>(static_cast<int64_t>(seconds) * 1000, 0, INT32_MAX);
    int n = ::poll(&entry, 1, static_cast<int>(timeoutMs));
    if (n == 0 || (n < 0 && errno == EINTR)) return 0;
    if (n < 0 || (entry.revents & POLLNVAL)) return -1;
    // Urgent data: from now on it is read inline, so the receive that follows finds it.
    if (entry.revents & POLLPRI) {
        EnableInlineUrgentData(sock);
        return 1;
    }
    // Like select, a socket with a pending error or a closed peer counts as readable: the
    // following receive reports it.
    if (entry.revents & (POLLIN | POLLHUP | POLLERR)) return 1;
    return -1;
}

int ListeningService::PollReadable(int sock) { return WaitReadable(sock, 1); }

int ListeningService::RecvTimed(int sock, char* buffer, int& length, int flags) {
    if (buffer == nullptr || length < 0) return 0;
    // Every receive here is non-blocking: a wait that reported more than the receive finds
    // (urgent data, a spurious wake-up) goes back to the bounded wait.
    if ((flags & MSG_WAITALL) == 0) {
        int64_t start = MonotonicMs();
        while (Running(running)) {
            if (PollReadable(sock) != 0) {
                ssize_t n = ReceiveNow(sock, buffer, length, flags);
                if (n > 0) {
                    length = static_cast<int>(n);
                    return 1;
                }
                if (!NothingWaiting(n)) {
                    length = 0;
                    return 0;
                }
            }
            if (IdleExpired(start)) return 0;
        }
        return 0;
    }

    // Exact mode: length bytes or failure. Each receive takes what is waiting, up to what is
    // still wanted; the idle clock restarts whenever bytes arrive.
    int received = 0;
    int64_t start = MonotonicMs();
    while (received < length) {
        if (!Running(running) || IdleExpired(start)) return 0;
        if (PollReadable(sock) == 0) continue;
        ssize_t n = ReceiveNow(sock, buffer + received, length - received, 0);
        if (NothingWaiting(n)) continue;
        if (n <= 0) return 0;
        received += static_cast<int>(n);
        start = MonotonicMs();
    }
    return Running(running) ? 1 : 0;
}

int ListeningService::SendBlock(int sock, const char* data, int length) {
    if (length < 0 || (length > 0 && data == nullptr)) return 0;
    if (!Running(running)) return 0;
    if (!SendBounded(running, nullptr, sock, data, length)) return 0;
    if (length > 0 && BugTraceEnabled()) WriteCapture(data, length);
    return 1;
}

int ListeningService::SendAll(int sock, const char* data, int length) {
    // One bounded send of the whole buffer behaves like a series of SendBlock pieces (the
    // capture is still written piece by piece) without a wait per piece.
    if (length == 0) return 1;
    return SendBlock(sock, data, length);
}

int ListeningService::SendText(int sock, const char* text) {
    if (text == nullptr) return 0;
    return SendAll(sock, text, static_cast<int>(std::strlen(text)));
}

int ListeningService::ReadLine(int sock, char* buffer, int& length) {
    int capacity = length;
    if (buffer == nullptr || capacity < 1) return 0;
    buffer[0] = '\0';
    buffer[capacity - 1] = '\0';
    int room = capacity - 3;
    if (room < 1) return 0;

    int written = 0;
    int64_t lastData = MonotonicMs();
    while (Running(running)) {
        if (MonotonicMs() - lastData > ReadLineSilenceMs()) break;
        if (room == 0) {
            buffer[written] = '\0';
            length = static_cast<int>(std::strlen(buffer));
            return 1;
        }
        if (PollReadable(sock) == 0) continue;
        char* at = buffer + written;
        ssize_t peeked = ReceiveNow(sock, at, room, MSG_PEEK);
        if (NothingWaiting(peeked)) continue;  // the silence limit still counts
        if (peeked < 1) {
            *at = '\0';
            return 0;
        }
        lastData = MonotonicMs();
        at[peeked] = '\0';  // written + room <= capacity - 3
        // The search is a text search: it ends at a NUL byte in the peeked data.
        if (const char* lf = std::strchr(at, '\n')) {
            int count = static_cast<int>(lf - at) + 1;
            if (!Consume(sock, at, count)) return 0;
            return FinishLine(buffer, written + count - 1, true, length);
        }
        if (const char* cr = std::strchr(at, '\r')) {
            int count = static_cast<int>(cr - at) + 1;
            // A CR that ends what has arrived is most often the first half of a CRLF whose LF
            // is in the next segment: taking the line at the CR would leave an empty line
            // behind (an early end of a head). The LF is given a moment to come.
            if (count == peeked && count < room && LfFollows(sock, at, count)) {
                if (!Consume(sock, at, count + 1)) return 0;
                return FinishLine(buffer, written + count, true, length);
            }
            if (!Consume(sock, at, count)) return 0;
            return FinishLine(buffer, written + count - 1, false, length);
        }
        if (!Consume(sock, at, static_cast<int>(peeked))) return 0;
        written += static_cast<int>(peeked);
        room -= static_cast<int>(peeked);
        buffer[written] = '\0';
    }
    length = static_cast<int>(std::strlen(buffer));
    return length > 0 ? 1 : 0;
}
