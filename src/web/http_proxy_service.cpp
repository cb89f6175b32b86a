// The HTTP proxy's connection handler: reads request heads, checks rights and filters, keeps one
// connection to the current destination, relays responses block by block and tunnels CONNECT.
#include "web/http_proxy_service.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "accounts/account_manager.h"
#include "accounts/client_messages.h"
#include "config/settings.h"
#include "config/text_lookup.h"
#include "runtime/socket_primitives.h"
#include "runtime/traffic_hook.h"
#include "runtime/unique_fd.h"
#include "web/client_message_page.h"
#include "web/http_request.h"
#include "web/http_texts.h"
#include "web/rtsp_relay.h"
#include "web/serve_from_cache.h"
#include "web/url_fetch.h"

namespace {

// Response blocks, body pieces and head peeks all use one buffer of this size; larger blocks
// than the classic 4096 bytes cut the per-block cost (poll, filter, hook) on the hot path.
constexpr int kBlockSize = 16384;

void SetNoDelay(int fd) {
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

// One receive from a socket that poll has just reported readable, without another wait: the
// common case on the request and response paths. When nothing is there after all (or the peer
// is slow), the bounded primitive takes over. Same contract as RecvTimed.
int RecvReady(ListeningService& service, int sock, char* buffer, int& length, int flags) {
    ssize_t n;
    do {
        n = ::recv(sock, buffer, static_cast<std::size_t>(length), flags | MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
    if (n > 0 && ((flags & MSG_WAITALL) == 0 || n == length)) {
        length = static_cast<int>(n);
        return 1;
    }
    if (n == 0 && length > 0) return 0;  // orderly close
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return 0;
    if (n > 0) {  // exact mode, part of it came: wait for the rest
        int rest = length - static_cast<int>(n);
        return service.RecvTimed(sock, buffer + n, rest, flags);
    }
    return service.RecvTimed(sock, buffer, length, flags);
}

std::string_view WithoutLineEnd(std::string_view line) {
    if (line.size() >= 2 && line.substr(line.size() - 2) == "\r\n") line.remove_suffix(2);
    return line;
}

// One client connection. Lives on the heap for the length of the job; owns the server socket.
class HttpConnection {
  public:
    HttpConnection(HttpProxyService& service, JobSlot& slot, AccountManager& accounts)
        : service_(service), slot_(slot), accounts_(accounts), client_(slot.socket.load()) {
        requestText_.reserve(kHttpLineBufferSize);
    }

    // Serves requests and responses until either side closes, a failure, the idle time-out,
    // a killed slot or a stopped service.
    void Run();

  private:
    enum class Event { kNone, kClient, kServer, kError };

    Event WaitEvent();
    bool HandleRequest();
    bool ReadHead();
    bool WaitForHeadData(int64_t lastData);
    bool Authenticate();
    void SendChallenge();
    bool HandleConnect();
    bool HandleRtsp();
    bool HandleHttp();
    bool DeliverClientMessage();
    bool RewriteForUpstream(const CascadeRoute& route);
    bool Connect(const CascadeRoute& route);
    bool CopyBody();
    bool CopyChunkedBody();
    bool ForwardResponseBlock();

    HttpProxyService& service_;
    JobSlot& slot_;
    AccountManager& accounts_;
    const int client_;
    UniqueFd server_;
    char currentHost_[kHostFieldSize] = {};
    int currentPort_ = 80;
    ProxyCredentials credentials_;
    RequestHead head_;
    // The request line without its version, kept until the first block of its response.
    std::string requestText_;
    bool requestPending_ = false;
    char buffer_[kBlockSize + 1];
};

void HttpConnection::Run() {
    SetNoDelay(client_);
    int64_t lastEvent = MonotonicMs();
    while (slot_.Alive() && service_.IsRunning()) {
        Event event = WaitEvent();
        if (event == Event::kError) return;
        if (event == Event::kNone) {
            if (IdleExpired(lastEvent)) return;
            continue;
        }
        lastEvent = MonotonicMs();
        // The client side is served first when both are readable.
        bool ok = event == Event::kClient ? HandleRequest() : ForwardResponseBlock();
        if (!ok) return;
    }
}

// One bounded wait (1 second) on the client socket and, when open, the server socket.
HttpConnection::Event HttpConnection::WaitEvent() {
    pollfd fds[2] = {{client_, POLLIN, 0}, {server_.Get(), POLLIN, 0}};
    int count = server_.Valid() ? 2 : 1;
    int n = ::poll(fds, static_cast<nfds_t>(count), 1000);
    if (n < 0) return errno == EINTR ? Event::kNone : Event::kError;
    if (n == 0) return Event::kNone;
    if ((fds[0].revents & POLLNVAL) || (count == 2 && (fds[1].revents & POLLNVAL))) return Event::kError;
    // Hang-ups and errors count as readable: the following receive fails and ends the connection.
    if (fds[0].revents) return Event::kClient;
    if (count == 2 && fds[1].revents) return Event::kServer;
    return Event::kNone;
}

bool HttpConnection::HandleRequest() {
    head_.Reset();
    if (!ReadHead()) return false;
    if (head_.OnlyEmptyLine()) {
        // A stray line end between requests belongs to the server connection, if any.
        if (server_.Valid()) service_.SendText(server_.Get(), "\r\n");
        return true;
    }
    if (!Authenticate()) return false;
    ReportTraffic(slot_, static_cast<int>(head_.Text().size()), 0);

    // The URL filter and the log see the target as it is connected to: a numeric host dotted,
    // userinfo dropped. An empty URL means the line is refused below.
    const std::string_view first = WithoutLineEnd(head_.FirstLine());
    const std::string url = RequestUrl(head_.FirstLine());
    requestText_.assign(first.substr(0, std::min(first.find(' '), first.size())));
    requestText_.append(" ").append(url);
    char line[kHttpLineBufferSize];
    const std::string_view original = head_.FirstLine();
    int length = static_cast<int>(std::min<std::size_t>(original.size(), kHttpLineCapacity));
    std::memcpy(line, original.data(), static_cast<std::size_t>(length));
    line[length] = '\0';
    char host[kHostFieldSize];
    int port = 80;
    const int kind = ParseRequestLine(line, length, host, port);
    if (strcasecmp(host, currentHost_) != 0 || port != currentPort_) {
        server_.Reset();
        std::memcpy(currentHost_, host, sizeof currentHost_);
        currentPort_ = port;
    }
    head_.ReplaceFirstLine(std::string_view(line, static_cast<std::size_t>(length)));
    if (kind == kRequestInvalid) return false;
    // A message from the console for this client answers this one request in its place.
    if (kind == kRequestHttp && ClientMessageBoard::Instance().Pending() && DeliverClientMessage()) return false;

    if (accounts_.CheckSiteFilter(slot_, currentHost_, currentPort_, head_.Referer().c_str())) return false;
    if (accounts_.CheckUrlFilter(slot_, url.c_str())) return false;

    switch (kind) {
        case kRequestConnect:
            return HandleConnect();
        case kRequestHttp:
            return HandleHttp();
        case kRequestRtsp:
            return HandleRtsp();
        case kRequestFtp:
        case kRequestGopher:
        case kRequestMms:
            // The fetcher serves ftp:// and gopher:// (when switched on) and refuses the rest;
            // the connection ends either way.
            FetchUrl(kind, head_.FirstLine(), client_, currentHost_, currentPort_, slot_, service_);
            return false;
        default:
            return false;
    }
}

// Reads one head: peeks what has arrived, lets the head parser take whole lines, and removes
// exactly the bytes it took, so a body or the next request stays in the socket.
bool HttpConnection::ReadHead() {
    HeadOptions options;
    options.dropAcceptEncoding = gSettings.SaveWebTitleEx != 0;
    options.addForwardedFor = gSettings.HTTPXFORWARD != 0;
    options.clientIp = slot_.ClientIp();
    options.credentials = &credentials_;

    int64_t lastData = MonotonicMs();
    for (bool first = true;; first = false) {
        if (!first && !WaitForHeadData(lastData)) return false;
        int peeked = kBlockSize;
        if (!RecvReady(service_, client_, buffer_, peeked, MSG_PEEK)) return false;
        std::size_t consumed = 0;
        HeadStatus status = head_.Feed(buffer_, static_cast<std::size_t>(peeked), consumed, options);
        if (IsMalformedHead(status)) {
            // A head that another hop could frame differently is never forwarded.
            service_.SendText(client_, kBadRequestAnswer);
            return false;
        }
        if (status != HeadStatus::kNeedMore && status != HeadStatus::kComplete) return false;
        int count = static_cast<int>(consumed);
        if (count > 0 && !RecvReady(service_, client_, buffer_, count, MSG_WAITALL)) return false;
        if (status == HeadStatus::kComplete) return true;
        lastData = MonotonicMs();
    }
}

// Waits for the rest of a head; a client that goes silent in the middle of one is given up
// after the line reader's silence limit (or the idle time-out when that is shorter).
bool HttpConnection::WaitForHeadData(int64_t lastData) {
    while (service_.IsRunning() && slot_.Alive()) {
        if (service_.PollReadable(client_) != 0) return true;
        if (MonotonicMs() - lastData > ReadLineSilenceMs() || IdleExpired(lastData)) return false;
    }
    return false;
}

bool HttpConnection::Authenticate() {
    if (accounts_.SessionNeedsPassword(slot_) == 0) return true;
    int result = accounts_.Admit(credentials_.userName, credentials_.password, slot_, 0);
    if (result == 1) return true;
    // 0: the account manager has already sent its refusal notice; another answer after it
    // would only be noise on the connection.
    if (result != 0) SendChallenge();
    return false;
}

void HttpConnection::SendChallenge() {
    char head[kTextSize + 160];
    std::snprintf(head, sizeof head, kProxyAuthChallenge, gSettings.WebAuthTitle);
    if (!service_.SendText(client_, head)) return;
    const std::string body = gSettings.AuthorityFailed.Effective();
    service_.SendAll(client_, body.data(), static_cast<int>(body.size()));
}

bool HttpConnection::HandleConnect() {
    if (!gSettings.StartSecure) return false;
    // A tunnel always gets a connection of its own: one kept from earlier requests may still
    // carry response bytes or lead to an upstream in plain forwarding mode.
    server_.Reset();
    CascadeRoute route = gSettings.GetCascadeRoute(kRouteWww);
    route.forwardHttp = 0;  // an HTTP upstream is always asked for a tunnel
    if (!Connect(route)) return false;
    char answer[128];
    std::snprintf(answer, sizeof answer, kConnectEstablished, kVersionText);
    if (!service_.SendText(client_, answer)) return false;
    accounts_.WriteRequestLog(slot_, "", kLogProtocolHttps, requestText_.c_str());
    service_.RelayPump(slot_, server_.Get(), client_);
    return false;
}

// The RTSP relay takes over: a connection of its own through the web route (a tunnel when the
// route is an HTTP upstream), the head sent as read, then both sockets handed over.
bool HttpConnection::HandleRtsp() {
    server_.Reset();
    CascadeRoute route = gSettings.GetCascadeRoute(kRouteWww);
    route.forwardHttp = 0;
    if (!Connect(route)) return false;
    const std::string_view text = head_.Text();
    if (!service_.SendAll(server_.Get(), text.data(), static_cast<int>(text.size()))) return false;
    if (!CopyBody()) return false;  // a first request with a body (ANNOUNCE) sends it along
    RelayRtsp(service_, slot_, client_, server_.Get(), currentHost_);
    return false;
}

bool HttpConnection::HandleHttp() {
    if (!gSettings.StartHttp) return false;
    const CascadeRoute route = gSettings.GetCascadeRoute(kRouteWww);
    if (route.enabled && route.forwardHttp) {
        if (!RewriteForUpstream(route)) return false;
    } else if (!route.enabled && gSettings.WebCached && strncasecmp(head_.FirstLine().data(), "GET", 3) == 0) {
        // A request the cache answered (or abandoned) ends the connection, unless a stored copy
        // went out whole with its length; with a server connection open, response bytes of an
        // earlier request may still be on their way, so then the connection ends as well.
        const int answered =
            ServeFromCache(head_, client_, currentHost_, currentPort_, slot_, service_, !server_.Valid());
        if (answered == kCacheAnsweredKeepAlive) return true;
        if (answered != 0) return false;
    }
    if (!server_.Valid() && !Connect(route)) return false;
    const std::string_view text = head_.Text();
    if (!service_.SendAll(server_.Get(), text.data(), static_cast<int>(text.size()))) return false;
    requestPending_ = true;
    return CopyBody();
}

// A waiting console message for this client (by its address or its session's account) goes out
// once as the answer to a request without a body; true when one was sent, and the connection
// then ends. Requests with a body go on as usual, so nothing the client sent is lost.
bool HttpConnection::DeliverClientMessage() {
    if (head_.ContentLength() != 0 || head_.Chunked()) return false;
    std::string userName;
    accounts_.SessionUserName(slot_, userName);
    std::optional<ClientMessage> message = ClientMessageBoard::Instance().Take(slot_.ClientIp(), userName);
    if (!message) return false;
    const std::string answer = ClientMessageAnswer(*message);
    service_.SendAll(client_, answer.data(), static_cast<int>(answer.size()));
    return true;
}

// Plain forwarding to an HTTP upstream: the absolute URL again, always with the port, and the
// upstream's own Proxy-Authorization line just before the empty line.
bool HttpConnection::RewriteForUpstream(const CascadeRoute& route) {
    const std::string_view first = head_.FirstLine();
    const std::size_t space = first.find(' ');
    if (space == std::string_view::npos) return false;
    char line[kHttpLineBufferSize + kHostFieldSize + 32];
    const std::string_view rest = first.substr(space + 1);
    int n = std::snprintf(line, sizeof line, "%.*s http://%s:%d%.*s", static_cast<int>(space), first.data(),
                          currentHost_, currentPort_, static_cast<int>(rest.size()), rest.data());
    if (n < 0 || n >= static_cast<int>(sizeof line)) return false;
    head_.ReplaceFirstLine(std::string_view(line, static_cast<std::size_t>(n)));
    char auth[kHttpLineBufferSize];
    BuildUpstreamAuthHeader(route, auth, sizeof auth);
    if (auth[0] != '\0') head_.InsertBeforeEmptyLine(auth);
    return true;
}

bool HttpConnection::Connect(const CascadeRoute& route) {
    UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd.Valid()) return false;
    SetNoDelay(fd.Get());
    if (!service_.ConnectUpstream(fd.Get(), currentHost_, currentPort_, &route)) return false;
    server_ = std::move(fd);
    return true;
}

// Copies the request body: exactly Content-Length bytes, or a chunked body up to its end.
bool HttpConnection::CopyBody() {
    if (head_.Chunked()) return CopyChunkedBody();
    int64_t remaining = head_.ContentLength();
    while (remaining > 0) {
        int piece = remaining < kBlockSize ? static_cast<int>(remaining) : kBlockSize;
        if (!service_.RecvTimed(client_, buffer_, piece, MSG_WAITALL)) return false;
        if (!service_.SendAll(server_.Get(), buffer_, piece)) return false;
        ReportTraffic(slot_, piece, 0);
        remaining -= piece;
    }
    return true;
}

bool HttpConnection::CopyChunkedBody() {
    ChunkedBodyFramer framer;
    while (!framer.Done()) {
        int peeked = kBlockSize;
        if (!service_.RecvTimed(client_, buffer_, peeked, MSG_PEEK)) return false;
        int count = static_cast<int>(framer.Feed(buffer_, static_cast<std::size_t>(peeked)));
        if (framer.Failed() || count == 0) return false;
        if (!service_.RecvTimed(client_, buffer_, count, MSG_WAITALL)) return false;
        if (!service_.SendAll(server_.Get(), buffer_, count)) return false;
        ReportTraffic(slot_, count, 0);
    }
    return true;
}

// One block of the server's answer; the first block after a request also logs the request.
bool HttpConnection::ForwardResponseBlock() {
    int n = kBlockSize;
    if (!RecvReady(service_, server_.Get(), buffer_, n, 0)) return false;
    buffer_[n] = '\0';
    if (accounts_.CheckContentFilter(slot_, buffer_)) return false;
    if (!service_.SendAll(client_, buffer_, n)) return false;
    ReportTraffic(slot_, n, 1);
    if (requestPending_) {
        requestPending_ = false;
        if (gSettings.SaveWebTitleEx) {
            char title[kHttpLineBufferSize];
            if (CaptureTitle(buffer_, static_cast<std::size_t>(n), title, sizeof title))
                requestText_.append(title);
        }
        // The session knows who this is; a Proxy-Authorization header that no password check
        // needed proves nothing, so its user name is not what the log shows.
        accounts_.WriteRequestLog(slot_, "", kLogProtocolHttp, requestText_.c_str());
    }
    return true;
}

}  // namespace

int HttpProxyService::SendRefusal(int sock, const char* notice) {
    const std::string answer = RefusalAnswer(notice);
    return SendAll(sock, answer.data(), static_cast<int>(answer.size()));
}

void HttpProxyService::HandleConnection(JobSlot& slot) {
    AccountManager& accounts = AccountManager::Instance();
    // 0: refused, the notice is sent; -1: credentials are asked for with the first request.
    if (accounts.Admit(nullptr, nullptr, slot, 0) == 0) return;
    {
        auto connection = std::make_unique<HttpConnection>(*this, slot, accounts);
        connection->Run();
    }  // the server socket closes here
    accounts.EndSession(slot);
}
