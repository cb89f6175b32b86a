// RelayRtsp: the control exchanges up to the last SETUP message by message, then the relay of
// control bytes and media datagrams.
#include "web/rtsp_relay.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "accounts/account_manager.h"
#include "runtime/socket_primitives.h"
#include "runtime/traffic_hook.h"
#include "runtime/unique_fd.h"
#include "web/rtsp_messages.h"

namespace {

constexpr int kBlockSize = 4096;
// Media datagrams are passed whole, whatever their size.
constexpr int kDatagramSize = 65536;
constexpr const char* kLogProtocolReal = "REAL";
// What a third request without a Transport header is answered before the session ends.
constexpr const char* kNoTransportAnswer = "RTSP/1.0 200 OK\r\nCSeq: 5\r\n\r\n";
// SETUPs (media streams) one session may carry over UDP, and tries to find an RTP port pair.
constexpr std::size_t kMaxUdpStreams = 8;
constexpr int kPortPairTries = 32;
constexpr int kDownload = 1;  // server to player
constexpr int kUpload = 0;

// A UDP socket bound to any local address; port 0 lets the system choose. Invalid on failure.
UniqueFd BindUdp(int port) {
    UniqueFd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd.Valid()) return fd;
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    local.sin_port = htons(static_cast<uint16_t>(port));
    if (::bind(fd.Get(), reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) return UniqueFd();
    return fd;
}

int LocalPort(int fd) {
    sockaddr_in local{};
    socklen_t length = sizeof local;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0) return 0;
    return ntohs(local.sin_port);
}

// One of the proxy's media ports: what arrives from the player's port goes to the server's,
// what arrives from the server goes to the player's port.
struct MediaPort {
    UniqueFd fd;
    int clientPort = 0;
    int serverPort = 0;
};

// One control connection with the bytes read from it but not yet passed on.
struct ControlStream {
    int fd = -1;
    std::string pending;
};

class RtspSession {
  public:
    RtspSession(ListeningService& service, JobSlot& slot, int client, int server)
        : service_(service), slot_(slot), accounts_(AccountManager::Instance()) {
        client_.fd = client;
        server_.fd = server;
    }

    int Run(const char* host);

  private:
    bool Alive() const { return service_.IsRunning() && slot_.Alive(); }
    bool Fill(ControlStream& stream);
    bool ReadHead(ControlStream& stream, std::string& head);
    bool CopyBody(ControlStream& from, ControlStream& to, int64_t length, int direction);
    bool Send(ControlStream& to, const std::string& data, int direction);
    bool PassMessage(ControlStream& from, ControlStream& to, int direction, std::string& head);
    bool Flush(ControlStream& from, ControlStream& to, int direction);
    // 1 carried on, 0 the session ends.
    int Setup(const std::string& request);
    bool OpenPorts(const RtspTransport& chosen, int proxyPorts[2]);
    int RelayMedia();
    void ServeDatagram(MediaPort& port);

    ListeningService& service_;
    JobSlot& slot_;
    AccountManager& accounts_;
    ControlStream client_, server_;
    in_addr serverAddress_{};
    std::vector<MediaPort> ports_;
    char block_[kBlockSize];
    std::vector<char> datagram_ = std::vector<char>(kDatagramSize);
};

// One bounded receive appended to the stream's pending bytes. A peer that stays silent past
// the line reader's limit (or the idle time-out) in the middle of a message is given up.
bool RtspSession::Fill(ControlStream& stream) {
    const int64_t start = MonotonicMs();
    while (Alive()) {
        const int ready = service_.WaitReadable(stream.fd, 1);
        if (ready < 0) return false;
        if (ready > 0) {
            const ssize_t n = ReceiveNow(stream.fd, block_, kBlockSize, 0);
            if (n > 0) {
                stream.pending.append(block_, static_cast<std::size_t>(n));
                return true;
            }
            if (!NothingWaiting(n)) return false;
        }
        if (MonotonicMs() - start > ReadLineSilenceMs() || IdleExpired(start)) return false;
    }
    return false;
}

// Gathers one message head (up to kRtspHeadLimit octets) and takes it off the stream.
bool RtspSession::ReadHead(ControlStream& stream, std::string& head) {
    for (;;) {
        const std::size_t length = RtspHeadLength(std::string_view(stream.pending).substr(0, kRtspHeadLimit));
        if (length > 0) {
            head.assign(stream.pending, 0, length);
            stream.pending.erase(0, length);
            return true;
        }
        if (stream.pending.size() >= kRtspHeadLimit || !Fill(stream)) return false;
    }
}

bool RtspSession::Send(ControlStream& to, const std::string& data, int direction) {
    if (data.empty()) return true;
    if (!service_.SendAll(to.fd, data.data(), static_cast<int>(data.size()))) return false;
    ReportTraffic(slot_, static_cast<int>(data.size()), direction);
    return true;
}

// Copies exactly length body octets, the pending ones first, in pieces of at most kBlockSize.
bool RtspSession::CopyBody(ControlStream& from, ControlStream& to, int64_t length, int direction) {
    while (length > 0) {
        if (from.pending.empty() && !Fill(from)) return false;
        const std::size_t piece =
            std::min<std::size_t>(from.pending.size(), static_cast<std::size_t>(length));
        const std::string part = from.pending.substr(0, piece);
        from.pending.erase(0, piece);
        if (!Send(to, part, direction)) return false;
        length -= static_cast<int64_t>(piece);
    }
    return true;
}

bool RtspSession::PassMessage(ControlStream& from, ControlStream& to, int direction, std::string& head) {
    if (!ReadHead(from, head)) return false;
    const int64_t body = RtspContentLength(head);
    if (body < 0) return false;
    return Send(to, head, direction) && CopyBody(from, to, body, direction);
}

bool RtspSession::Flush(ControlStream& from, ControlStream& to, int direction) {
    std::string rest;
    rest.swap(from.pending);
    return Send(to, rest, direction);
}

int RtspSession::Run(const char* host) {
    if (!ResolveIpv4Address(host, serverAddress_)) return 0;
    std::string head;
    if (!PassMessage(server_, client_, kDownload, head)) return 0;  // the first answer
    if (!PassMessage(client_, server_, kUpload, head)) return 0;    // the second request
    accounts_.WriteRequestLog(slot_, "", kLogProtocolReal, std::string(RtspFirstLine(head)).c_str());
    if (!ReadHead(server_, head)) return 0;  // the second answer
    const bool hasBody = FindRtspHeader(head, "Content-Length").Found();
    const int64_t body = RtspContentLength(head);
    if (body < 0 || !Send(client_, head, kDownload)) return 0;
    if (!hasBody) {
        // Nothing more is understood of this session: the rest is a plain byte relay.
        if (!Flush(server_, client_, kDownload) || !Flush(client_, server_, kUpload)) return 0;
        return service_.RelayPump(slot_, server_.fd, client_.fd);
    }
    if (!CopyBody(server_, client_, body, kDownload)) return 0;

    // Each SETUP is rewritten; the first other request starts the relay.
    for (bool first = true;; first = false) {
        std::string request;
        if (!ReadHead(client_, request)) return 0;
        const bool transport = FindRtspHeader(request, "Transport").Found();
        if (first && !transport) {
            service_.SendText(client_.fd, kNoTransportAnswer);
            return 0;
        }
        if (!first && !(transport && IsRtspSetup(request))) {
            const int64_t length = RtspContentLength(request);
            if (length < 0 || !Send(server_, request, kUpload) ||
                !CopyBody(client_, server_, length, kUpload)) {
                return 0;
            }
            break;
        }
        if (!Setup(request)) return 0;
    }
    return RelayMedia();
}

int RtspSession::Setup(const std::string& request) {
    const RtspTransport chosen = ChooseRtspTransport(FindRtspHeader(request, "Transport").value);
    if (chosen.kind == RtspTransportKind::kNone) return 0;
    const int64_t requestBody = RtspContentLength(request);
    if (requestBody < 0) return 0;
    int proxyPorts[2] = {0, 0};
    const std::size_t firstPort = ports_.size();
    if (IsUdpTransport(chosen.kind) && !OpenPorts(chosen, proxyPorts)) return 0;
    if (!Send(server_, RewriteSetupRequest(request, chosen, proxyPorts), kUpload)) return 0;
    if (!CopyBody(client_, server_, requestBody, kUpload)) return 0;

    std::string answer;
    if (!ReadHead(server_, answer)) return 0;
    const int64_t answerBody = RtspContentLength(answer);
    if (answerBody < 0) return 0;
    if (!IsRtspSuccess(answer)) {
        // The server's refusal reaches the player whole, then the session ends.
        if (Send(client_, answer, kDownload)) CopyBody(server_, client_, answerBody, kDownload);
        return 0;
    }
    int serverPorts[2] = {0, 0};
    if (!ReadSetupAnswer(answer, chosen, serverPorts)) return 0;
    for (std::size_t i = firstPort; i < ports_.size(); ++i) ports_[i].serverPort = serverPorts[i - firstPort];
    if (!Send(client_, RewriteSetupAnswer(answer, chosen, proxyPorts), kDownload)) return 0;
    return CopyBody(server_, client_, answerBody, kDownload) ? 1 : 0;
}

// x-real-rdt: one port of the system's choice. RTP: an even port and the one after it, for
// RTP and RTCP.
bool RtspSession::OpenPorts(const RtspTransport& chosen, int proxyPorts[2]) {
    const bool pair = chosen.kind == RtspTransportKind::kRtpUdp;
    if (ports_.size() + (pair ? 2 : 1) > kMaxUdpStreams) return false;
    for (int attempt = 0; attempt < kPortPairTries; ++attempt) {
        UniqueFd first = BindUdp(0);
        if (!first.Valid()) return false;
        const int port = LocalPort(first.Get());
        if (!pair) {
            proxyPorts[0] = proxyPorts[1] = port;
            ports_.push_back({std::move(first), chosen.clientPorts[0], 0});
            return true;
        }
        if (port % 2 != 0 || port >= 65535) continue;
        UniqueFd second = BindUdp(port + 1);
        if (!second.Valid()) continue;
        proxyPorts[0] = port;
        proxyPorts[1] = port + 1;
        ports_.push_back({std::move(first), chosen.clientPorts[0], 0});
        ports_.push_back({std::move(second), chosen.clientPorts[1], 0});
        return true;
    }
    return false;
}

int RtspSession::RelayMedia() {
    if (!Flush(server_, client_, kDownload) || !Flush(client_, server_, kUpload)) return 0;
    std::vector<pollfd> watched(2 + ports_.size());
    int64_t lastEvent = MonotonicMs();
    while (Alive()) {
        watched[0] = {server_.fd, POLLIN, 0};
        watched[1] = {client_.fd, POLLIN, 0};
        for (std::size_t i = 0; i < ports_.size(); ++i) watched[2 + i] = {ports_[i].fd.Get(), POLLIN, 0};
        const int n = ::poll(watched.data(), static_cast<nfds_t>(watched.size()), 1000);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return 10;
        if (n == 0) {
            if (IdleExpired(lastEvent)) return 0;
            continue;
        }
        lastEvent = MonotonicMs();
        for (int side = 0; side < 2; ++side) {
            if (watched[side].revents == 0) continue;
            const int from = side == 0 ? server_.fd : client_.fd;
            const int to = side == 0 ? client_.fd : server_.fd;
            const ssize_t got = ReceiveNow(from, block_, kBlockSize, 0);
            if (NothingWaiting(got)) continue;
            if (got <= 0 || !service_.SendAll(to, block_, static_cast<int>(got))) return 0;
            ReportTraffic(slot_, static_cast<int>(got), side == 0 ? kDownload : kUpload);
        }
        for (std::size_t i = 0; i < ports_.size(); ++i) {
            if (watched[2 + i].revents != 0) ServeDatagram(ports_[i]);
        }
    }
    return 0;
}

// From the player's address and port: to the server's port. From the server's address: to the
// player's port. Datagrams from anywhere else are dropped, so that no third host can feed the
// player's stream through the proxy.
void RtspSession::ServeDatagram(MediaPort& port) {
    sockaddr_in sender{};
    socklen_t length = sizeof sender;
    const ssize_t n = ::recvfrom(port.fd.Get(), datagram_.data(), datagram_.size(), MSG_DONTWAIT,
                                 reinterpret_cast<sockaddr*>(&sender), &length);
    if (n <= 0 || sender.sin_family != AF_INET) return;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    int direction;
    if (sender.sin_addr.s_addr == slot_.ClientIp() && ntohs(sender.sin_port) == port.clientPort) {
        if (port.serverPort == 0) return;
        to.sin_addr = serverAddress_;
        to.sin_port = htons(static_cast<uint16_t>(port.serverPort));
        direction = kUpload;
    } else if (sender.sin_addr.s_addr == serverAddress_.s_addr) {
        to.sin_addr.s_addr = slot_.ClientIp();
        to.sin_port = htons(static_cast<uint16_t>(port.clientPort));
        direction = kDownload;
    } else {
        return;
    }
    if (::sendto(port.fd.Get(), datagram_.data(), static_cast<std::size_t>(n), MSG_DONTWAIT,
                 reinterpret_cast<const sockaddr*>(&to), sizeof to) > 0) {
        ReportTraffic(slot_, static_cast<int>(n), direction);
    }
}

}  // namespace

int RelayRtsp(ListeningService& service, JobSlot& slot, int client, int server, const char* host) {
    RtspSession session(service, slot, client, server);
    return session.Run(host);
}
