// The FTP session: login split and server login, then one loop over the server control, data
// A, data B and client control sockets, in that order, every wait bounded by a second.
#include "proxies/ftp_session.h"

#include "accounts/account_manager.h"
#include "config/settings.h"
#include "proxies/ftp_sockets.h"
#include "proxies/socks_sockets.h"
#include "runtime/listening_service.h"
#include "runtime/socket_primitives.h"

namespace {

constexpr int kWaitStepMs = 1000;
// A server greeting is a few lines sent at once; one that goes on longer than this is not
// an FTP server that will serve us.
constexpr int kMaxGreetingLines = 1000;
constexpr int64_t kMaxGreetingMs = 60000;

}  // namespace

FtpSession::FtpSession(ListeningService& service, JobSlot& slot)
    : service_(service), slot_(slot), client_(slot.socket.load()) {
    line_[0] = '\0';
}

void FtpSession::Run() {
    if (Login()) Relay();
}

bool FtpSession::SendClient(std::string_view text) {
    return service_.SendAll(client_, text.data(), static_cast<int>(text.size())) != 0;
}

bool FtpSession::SendServer(std::string_view text) {
    return service_.SendAll(server_.Get(), text.data(), static_cast<int>(text.size())) != 0;
}

bool FtpSession::ReadServerLine(int& length) {
    length = sizeof line_;
    return service_.ReadLine(server_.Get(), line_, length) != 0;
}

bool FtpSession::Login() {
    KeepUrgentInline(client_);
    if (!SendClient(ftp::kGreeting)) return false;
    int length = sizeof line_;
    if (!service_.ReadLine(client_, line_, length)) return false;
    if (!ftp::SplitLogin(std::string_view(line_, static_cast<std::size_t>(length)), login_)) return false;
    if (!ConnectServer() || !SkipServerGreeting()) return false;
    return SendServer(ftp::FormatUserCommand(login_));
}

bool FtpSession::ConnectServer() {
    server_ = OpenTcpSocket();
    if (!server_.Valid()) return false;
    AccountManager::Instance().WriteRequestLog(slot_, "", ftp::kLogProtocol,
                                               ftp::FormatLogDetail(login_).c_str());
    route_ = gSettings.GetCascadeRoute(kRouteOthers);
    SetNoDelay(server_.Get());
    if (!service_.ConnectUpstream(server_.Get(), login_.site.c_str(), login_.port, &route_)) return false;

    // Data connections belong to the server the control connection reached: through an
    // upstream proxy that is the site's address, directly it is the peer itself.
    sockaddr_in peer{};
    if (!route_.enabled && PeerAddress(server_.Get(), peer)) {
        serverAddress_ = peer.sin_addr.s_addr;
        dataHost_ = ftp::HostPort::From(serverAddress_, 0).DottedAddress();
    } else {
        if (!ResolveIpv4(login_.site.c_str(), serverAddress_)) serverAddress_ = 0;
        dataHost_ = login_.site;
    }
    return true;
}

bool FtpSession::SkipServerGreeting() {
    int64_t start = MonotonicMs();
    for (int lines = 0; lines < kMaxGreetingLines && KeepServing(service_, slot_); ++lines) {
        if (MonotonicMs() - start > kMaxGreetingMs) return false;
        int length = 0;
        if (!ReadServerLine(length)) return false;
        switch (ftp::ClassifyGreetingLine(std::string_view(line_, static_cast<std::size_t>(length)))) {
            case ftp::GreetingLine::kEnd:
                return true;
            case ftp::GreetingLine::kRefused:
                return false;
            case ftp::GreetingLine::kSkip:
                break;
        }
    }
    return false;
}

void FtpSession::Relay() {
    IdleClock idle;
    while (KeepServing(service_, slot_)) {
        // Served in this order: server control, data A, data B, client control.
        WaitEntry entries[4];
        int count = 0;
        auto add = [&](int sock) {
            if (sock < 0) return -1;
            entries[count].sock = sock;
            return count++;
        };
        int serverAt = add(server_.Get());
        int aAt = add(dataA_.Get());
        int bAt = add(dataB_.Get());
        int clientAt = add(client_);
        int ready = WaitAny(entries, count, kWaitStepMs);
        if (ready < 0) return;
        if (ready == 0) {
            if (idle.Expired()) return;
            continue;
        }
        idle.Touch();
        if (entries[serverAt].ready && !ServeServerControl()) return;
        // A transfer that ended in this pass leaves its old entries behind: serve a data
        // socket only while it is still the one that was polled.
        if (aAt >= 0 && entries[aAt].ready && dataA_.Get() == entries[aAt].sock && !ServeDataA()) return;
        if (bAt >= 0 && entries[bAt].ready && dataB_.Get() == entries[bAt].sock && !ServeDataB()) return;
        if (entries[clientAt].ready && !ServeClientControl()) return;
    }
}

bool FtpSession::ServeServerControl() {
    int length = static_cast<int>(kRelayBlockSize);
    if (!service_.RecvTimed(server_.Get(), line_, length, 0) || length <= 0) return false;
    return service_.SendAll(client_, line_, length) != 0;
}

bool FtpSession::ServeDataA() {
    if (!dataConnected_) return AcceptServerData();
    if (!relay_.Forward(service_, slot_, dataA_.Get(), dataB_.Get(), 1)) CloseData();
    return true;
}

bool FtpSession::ServeDataB() {
    if (!dataConnected_) return true;
    if (!relay_.Forward(service_, slot_, dataB_.Get(), dataA_.Get(), 0)) CloseData();
    return true;
}

bool FtpSession::AcceptServerData() {
    sockaddr_in peer{};
    UniqueFd accepted = AcceptPeer(dataA_.Get(), peer);
    // Only the server may use the PORT listener; anyone else is closed and the wait goes on.
    if (!accepted.Valid() || serverAddress_ == 0 || peer.sin_addr.s_addr != serverAddress_) return true;
    dataA_ = std::move(accepted);  // closes the listener
    UniqueFd toClient = OpenTcpSocket();
    if (!toClient.Valid()) return false;
    std::string host = clientPort_.DottedAddress();
    if (!service_.ConnectUpstream(toClient.Get(), host.c_str(), clientPort_.port, &route_)) return false;
    dataB_ = std::move(toClient);
    FtpDataRelay::PrepareSockets(dataA_.Get(), dataB_.Get());
    dataConnected_ = true;
    return true;
}

bool FtpSession::ServeClientControl() {
    int length = sizeof line_;
    if (!service_.ReadLine(client_, line_, length)) return false;
    std::string_view line(line_, static_cast<std::size_t>(length));
    switch (ftp::ClassifyCommand(line)) {
        case ftp::Command::kPort:
            return Port(line);
        case ftp::Command::kPasv:
            return Pasv();
        case ftp::Command::kExtended:
            return SendClient(ftp::kNotImplementedReply);
        case ftp::Command::kEmpty:
            return true;
        case ftp::Command::kOther:
            break;
    }
    return SendServer(line);
}

bool FtpSession::Port(std::string_view line) {
    ftp::HostPort where;
    // The data connection may only go back to the client itself: a PORT naming another host
    // would make the proxy connect there for the client (an FTP bounce).
    if (!ftp::ParsePortCommand(line, where) || where.NetworkAddress() != slot_.ClientIp() ||
        where.port == 0) {
        return SendClient(ftp::kIllegalPortReply);
    }
    CloseData();
    bool created = false;
    UniqueFd listener = OpenBindListener(created);
    sockaddr_in local{};
    if (!listener.Valid() || !LocalAddress(server_.Get(), local)) return false;
    clientPort_ = where;
    std::string command =
        ftp::FormatPortCommand(ftp::HostPort::From(local.sin_addr.s_addr, LocalPort(listener.Get())));
    if (!SendServer(command)) return false;
    int length = 0;
    if (!ReadServerLine(length)) return false;
    if (!service_.SendAll(client_, line_, length)) return false;
    dataA_ = std::move(listener);
    return true;
}

bool FtpSession::Pasv() {
    CloseData();
    bool created = false;
    UniqueFd listener = OpenBindListener(created);
    sockaddr_in local{};
    if (!listener.Valid() || !LocalAddress(client_, local)) return false;
    if (!SendClient(
            ftp::FormatPassiveReply(ftp::HostPort::From(local.sin_addr.s_addr, LocalPort(listener.Get()))))) {
        return false;
    }
    UniqueFd fromClient = AwaitClientData(listener.Get());
    listener.Reset();
    if (!fromClient.Valid()) return false;

    // The server is asked for passive mode only now that the client's connection is here.
    if (!SendServer(ftp::kPasvCommand)) return false;
    int length = 0;
    if (!ReadServerLine(length)) return false;
    ftp::HostPort where;
    if (!ftp::ParsePassiveReply(std::string_view(line_, static_cast<std::size_t>(length)), where))
        return false;
    // The data connection goes to the server the control connection reached, whatever address
    // the reply names: a server may not send the proxy to another host (nor name its own
    // address as seen behind a NAT).
    UniqueFd toServer = OpenTcpSocket();
    if (!toServer.Valid()) return false;
    if (!service_.ConnectUpstream(toServer.Get(), dataHost_.c_str(), where.port, &route_)) return false;
    dataA_ = std::move(toServer);
    dataB_ = std::move(fromClient);
    FtpDataRelay::PrepareSockets(dataA_.Get(), dataB_.Get());
    dataConnected_ = true;
    return true;
}

UniqueFd FtpSession::AwaitClientData(int listener) {
    IdleClock idle;
    while (KeepServing(service_, slot_)) {
        switch (WaitPassive(client_, listener, kWaitStepMs)) {
            case PassiveWait::kEnd:
                return UniqueFd();
            case PassiveWait::kNothing:
                if (idle.Expired()) return UniqueFd();
                continue;
            case PassiveWait::kConnection:
                break;
        }
        sockaddr_in peer{};
        UniqueFd accepted = AcceptPeer(listener, peer);
        // Only the client may take its data connection; anyone else is closed.
        if (accepted.Valid() && peer.sin_addr.s_addr == slot_.ClientIp()) return accepted;
    }
    return UniqueFd();
}

void FtpSession::CloseData() {
    dataA_.Reset();
    dataB_.Reset();
    dataConnected_ = false;
}
