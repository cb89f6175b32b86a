// The server leg of the mail services: connection, buffered line reading, TLS and the relay.
#include "mail/server_link.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdio>

#include "config/runtime_mirrors.h"
#include "config/settings.h"
#include "runtime/socket_primitives.h"
#include "runtime/traffic_hook.h"

namespace {

// Holds the connection to the mail server, reads it by line, moves it to TLS on request and
// finally pumps octets between it and the client. A link is connected first, spoken to with Send
// and ReadLine, perhaps secured by StartTls, and then handed to Relay. Received octets collect in
// buffer_, where start_ marks the first one not yet consumed. A set ssl_ switches reading, writing
// and relaying to OpenSSL, so a failed set-up must leave it null.
constexpr int kWaitStepMs = 1000;
constexpr int kBlockSize = 16384;
// Consumed octets at the front of the buffer are dropped once there are this many.
constexpr std::size_t kCompactAt = 65536;
// A handshake waits at most the idle time-out, or this long when there is none.
constexpr int kDefaultHandshakeSeconds = 30;
constexpr short kReadable = POLLIN | POLLHUP | POLLERR;

// 1 ready, 0 not within waitMs, -1 the wait failed.
int WaitFor(int fd, short events, int waitMs) {
    pollfd entry{fd, events, 0};
    int n = ::poll(&entry, 1, waitMs);
    // An interrupted wait counts as not ready, so callers go round their loops and recheck the
    // stop conditions and time-outs.
    if (n < 0) return errno == EINTR ? 0 : -1;
    if (n > 0 && (entry.revents & POLLNVAL)) return -1;
    return n > 0 ? 1 : 0;
}

struct SslCtxDeleter {
    void operator()(SSL_CTX* ctx) const { SSL_CTX_free(ctx); }
};

void ReportTlsFailure(const std::string& host, const char* what) {
    char reason[256] = "no detail";
    if (unsigned long code = ERR_get_error()) ERR_error_string_n(code, reason, sizeof reason);
    std::fprintf(stderr, "mail: TLS with %s failed (%s): %s\n", host.c_str(), what, reason);
    ERR_clear_error();
}

}  // namespace

TlsOptions ConfiguredTlsOptions() {
    TlsOptions options;
    int mode = gSettings.ServerTLS;
    // Values outside 0 to 2 fall to the nearer end: -1 gives kNever, 1 gives kWhenOffered and 5
    // gives kRequired.
    options.mode = mode <= 0   ? ServerTlsMode::kNever
                   : mode >= 2 ? ServerTlsMode::kRequired
                               : ServerTlsMode::kWhenOffered;
    options.caFile = gSettings.TLSCAFile;
    return options;
}

ServerLink::~ServerLink() = default;

bool ServerLink::Connect(const char* host, int port, int routeIndex) {
    socket_.Reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!socket_.Valid()) return false;
    int on = 1;
    ::setsockopt(socket_.Get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    CascadeRoute route = gSettings.GetCascadeRoute(routeIndex);
    return service_.ConnectUpstream(socket_.Get(), host, port, &route) != 0;
}

// Returns 1 when octets were added, 0 when none came in time and -1 when the connection ended or
// failed. It tries to read, waits once if nothing is there, then tries again; a second empty try,
// as with an incomplete TLS record, also gives 0.
int ServerLink::Fill(int waitMs) {
    // Erasing moves the unread rest to the front, so it is put off instead of being done after
    // each line.
    if (start_ >= kCompactAt || start_ == buffer_.size()) {
        buffer_.erase(0, start_);
        start_ = 0;
    }
    char block[kBlockSize];
    for (int attempt = 0; attempt < 2; ++attempt) {
        short want = POLLIN;
        if (ssl_) {
            // SSL_get_error also looks at this thread's error queue, so a stale entry could make a
            // mere want-read look fatal.
            ERR_clear_error();
            int n = SSL_read(ssl_.get(), block, sizeof block);
            if (n > 0) {
                buffer_.append(block, static_cast<std::size_t>(n));
                return 1;
            }
            int error = SSL_get_error(ssl_.get(), n);
            if (error == SSL_ERROR_WANT_WRITE) {
                want = POLLOUT;
            } else if (error != SSL_ERROR_WANT_READ) {
                return -1;
            }
        } else {
            ssize_t n = ::recv(socket_.Get(), block, sizeof block, MSG_DONTWAIT);
            if (n > 0) {
                buffer_.append(block, static_cast<std::size_t>(n));
                return 1;
            }
            if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) return -1;
        }
        if (attempt == 1) break;
        int ready = WaitFor(socket_.Get(), want, waitMs);
        if (ready < 0) return -1;
        if (ready == 0) return 0;
    }
    return 0;
}

bool ServerLink::ReadLine(std::string& line, bool* complete) {
    int64_t lastData = MonotonicMs();
    for (;;) {
        std::size_t available = buffer_.size() - start_;
        std::size_t lf = buffer_.find('\n', start_);
        std::size_t take = 0;
        bool whole = false;
        // With a capacity of C, a line feed at offset C - 1 still gives a whole line of C octets.
        // At offset C, the first C octets go out as a piece and the line feed follows alone, with
        // complete set to true.
        if (lf != std::string::npos && lf - start_ < static_cast<std::size_t>(kLineCapacity)) {
            take = lf - start_ + 1;
            whole = true;
        } else if (available >= static_cast<std::size_t>(kLineCapacity)) {
            take = kLineCapacity;
        }
        if (take > 0) {
            line.assign(buffer_, start_, take);
            start_ += take;
            if (complete) *complete = whole;
            return true;
        }
        // Reached only when the buffer holds neither a line nor a full piece, so buffered lines
        // are still delivered after the service stops. Silence is counted from the last arrival,
        // not from the start of the line.
        if (!service_.IsRunning() || MonotonicMs() - lastData > ReadLineSilenceMs()) return false;
        int got = Fill(kWaitStepMs);
        if (got < 0) return false;
        if (got > 0) lastData = MonotonicMs();
    }
}

bool ServerLink::HasBufferedInput() const {
    // Octets already decrypted inside OpenSSL do not wake poll, so a caller waiting on the socket
    // alone could stall with input at hand.
    return start_ < buffer_.size() || (ssl_ && SSL_pending(ssl_.get()) > 0);
}

bool ServerLink::Send(const char* data, int length) {
    if (ssl_) return TlsWriteAll(nullptr, data, length);
    return service_.SendAll(socket_.Get(), data, length) != 0;
}

bool ServerLink::TlsWriteAll(JobSlot* slot, const char* data, int length) {
    int64_t lastProgress = MonotonicMs();
    while (length > 0) {
        if (!service_.IsRunning() || (slot && !slot->Alive())) return false;
        ERR_clear_error();
        // One call may take only part of the data, since StartTls enables partial writes. After a
        // want-read or want-write the same data and length are offered again, as OpenSSL requires.
        int n = SSL_write(ssl_.get(), data, length);
        if (n > 0) {
            data += n;
            length -= n;
            lastProgress = MonotonicMs();
            continue;
        }
        int error = SSL_get_error(ssl_.get(), n);
        // A TLS write can need to read first, so the wait follows OpenSSL's request and not the
        // direction of the call.
        short want = error == SSL_ERROR_WANT_WRITE ? POLLOUT : error == SSL_ERROR_WANT_READ ? POLLIN : 0;
        if (want == 0) return false;
        int ready = WaitFor(socket_.Get(), want, kWaitStepMs);
        if (ready < 0 || (ready == 0 && IdleExpired(lastProgress))) return false;
    }
    return true;
}

bool ServerLink::StartTls(const std::string& host, const TlsOptions& options) {
    // Octets that arrived before the handshake were sent in the clear by whoever could inject
    // them; they must not be taken as part of the secured conversation.
    if (HasBufferedInput()) {
        std::fprintf(stderr, "mail: %s sent data ahead of its TLS handshake\n", host.c_str());
        return false;
    }
    std::unique_ptr<SSL_CTX, SslCtxDeleter> context(SSL_CTX_new(TLS_client_method()));
    if (!context) return false;
    SSL_CTX_set_min_proto_version(context.get(), TLS1_2_VERSION);
    SSL_CTX_set_verify(context.get(), SSL_VERIFY_PEER, nullptr);
    int loaded = options.caFile.empty()
                     ? SSL_CTX_set_default_verify_paths(context.get())
                     : SSL_CTX_load_verify_locations(context.get(), options.caFile.c_str(), nullptr);
    if (loaded != 1) {
        ReportTlsFailure(host, "loading the trusted certificates");
        return false;
    }
    ssl_.reset(SSL_new(context.get()));
    if (!ssl_) return false;
    SSL_set_mode(ssl_.get(), SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    in_addr literal{};
    // A name is sent as SNI and matched with the certificate's names; an IPv4 literal is not
    // allowed in SNI and is matched with the certificate's IP addresses.
    bool named = ::inet_aton(host.c_str(), &literal) == 0;
    bool checked = named ? SSL_set_tlsext_host_name(ssl_.get(), host.c_str()) == 1 &&
                               SSL_set1_host(ssl_.get(), host.c_str()) == 1
                         : X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl_.get()), host.c_str()) == 1;
    // The TLS loops rely on calls that return want-read or want-write; on a blocking socket
    // SSL_read could hang past the stop checks and time-outs.
    int modes = ::fcntl(socket_.Get(), F_GETFL);
    if (!checked || modes < 0 || ::fcntl(socket_.Get(), F_SETFL, modes | O_NONBLOCK) != 0 ||
        SSL_set_fd(ssl_.get(), socket_.Get()) != 1) {
        ssl_.reset();
        return false;
    }
    int idle = IdleTimeoutSeconds();
    // With no idle time-out the limit is 30 * 1000 ms; the 64-bit factor keeps a large setting
    // from overflowing int.
    int64_t deadline = MonotonicMs() + int64_t{idle > 0 ? idle : kDefaultHandshakeSeconds} * 1000;
    for (;;) {
        ERR_clear_error();
        int n = SSL_connect(ssl_.get());
        if (n == 1) break;
        int error = SSL_get_error(ssl_.get(), n);
        short want = error == SSL_ERROR_WANT_READ ? POLLIN : error == SSL_ERROR_WANT_WRITE ? POLLOUT : 0;
        if (want == 0 || !service_.IsRunning() || MonotonicMs() > deadline ||
            WaitFor(socket_.Get(), want, kWaitStepMs) < 0) {
            long verify = SSL_get_verify_result(ssl_.get());
            ReportTlsFailure(host, verify != X509_V_OK ? X509_verify_cert_error_string(verify) : "handshake");
            ssl_.reset();
            return false;
        }
    }
    return true;
}

int ServerLink::Relay(JobSlot& slot, int client) {
    // ReadLine may have buffered octets beyond the last line it gave out. The TLS pump reads only
    // from the connection, so these must reach the client first or they would be lost.
    if (std::size_t waiting = buffer_.size() - start_; waiting > 0) {
        ReportTraffic(slot, static_cast<int>(waiting), 1);
        if (!service_.SendAll(client, buffer_.data() + start_, static_cast<int>(waiting))) return 0;
        buffer_.clear();
        start_ = 0;
    }
    if (!ssl_) return service_.RelayPump(slot, socket_.Get(), client);
    return TlsRelay(slot, client);
}

int ServerLink::TlsRelay(JobSlot& slot, int client) {
    char block[kBlockSize];
    int64_t lastTraffic = MonotonicMs();
    while (service_.IsRunning() && slot.Alive()) {
        // With decrypted octets pending, poll returns at once and the server side is read whatever
        // its revents say.
        bool pending = SSL_pending(ssl_.get()) > 0;
        pollfd sockets[2] = {{socket_.Get(), POLLIN, 0}, {client, POLLIN, 0}};
        int n = ::poll(sockets, 2, pending ? 0 : kWaitStepMs);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 || ((sockets[0].revents | sockets[1].revents) & POLLNVAL)) return 10;
        if (n == 0 && !pending) {
            if (IdleExpired(lastTraffic)) return 0;
            continue;
        }
        lastTraffic = MonotonicMs();
        if (pending || (sockets[0].revents & kReadable)) {
            for (;;) {
                ERR_clear_error();
                int got = SSL_read(ssl_.get(), block, sizeof block);
                if (got > 0) {
                    ReportTraffic(slot, got, 1);
                    if (!service_.SendAll(client, block, got)) return 0;
                    continue;
                }
                int error = SSL_get_error(ssl_.get(), got);
                if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) break;
                return 0;
            }
        }
        if (sockets[1].revents & kReadable) {
            ssize_t got = ::recv(client, block, sizeof block, MSG_DONTWAIT);
            if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) continue;
            if (got <= 0) return 0;
            ReportTraffic(slot, static_cast<int>(got), 0);
            if (!TlsWriteAll(&slot, block, static_cast<int>(got))) return 0;
        }
    }
    // Reached only when the service stops or the slot is no longer alive; the exits above give 10
    // for a failed poll and 0 for idling, a closed side or a failed transfer.
    return 16;
}
