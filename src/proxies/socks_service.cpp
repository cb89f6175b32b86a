// The SOCKS handler: admission, dispatch by the first octet, SOCKS5 method selection and
// RFC 1929 login, CONNECT and BIND for SOCKS5 and SOCKS4/4a. The UDP relay is in socks_udp.cpp,
// the MMS proxy in mms_proxy.cpp.
#include "proxies/socks_service.h"

#include <arpa/inet.h>

#include <cstdio>
#include <cstring>
#include <memory>

#include "accounts/account_manager.h"
#include "config/settings.h"
#include "proxies/socks_sockets.h"
#include "runtime/host_name.h"
#include "runtime/socket_primitives.h"
#include "runtime/traffic_hook.h"

namespace {

constexpr uint8_t kMmsFirstOctet = 1;
constexpr int kWaitStepMs = 1000;
// Host texts: a dotted address or a name of at most 255 octets, and the NUL.
constexpr std::size_t kHostTextSize = kMaxHostNameLength + 1;

// A client that has not been admitted yet (its first message comes before admission, so that a
// refusal can be told in its protocol) gets the line reader's silence limit to send that
// message, however long the idle time-out is: a refused client must not hold a worker.
bool AwaitUnadmitted(ListeningService& service, int sock, int64_t since) {
    while (service.IsRunning()) {
        if (service.PollReadable(sock) != 0) return true;  // data, or an error the receive reports
        if (MonotonicMs() - since > ReadLineSilenceMs()) return false;
    }
    return false;
}

// Parses a message with read from what input holds, receiving more while the reader asks for
// it. On success the message is still in input (at its start) and its size is returned. The
// reader sees every octet as soon as it arrives, so a message it can refuse early (a one-octet
// name) is refused then, not after a wait for octets that the client never sends.
// unadmittedSince: for a message read before admission, when the wait began (see
// AwaitUnadmitted); -1 otherwise.
template <typename Reader>
bool ReceiveMessage(ListeningService& service, int sock, PeerInput& input, Reader read, std::size_t& size,
                    int64_t unadmittedSince = -1) {
    for (;;) {
        socks::ParseResult result = read(input.Data(), static_cast<std::size_t>(input.Available()));
        if (result.status == socks::Parse::kComplete) {
            size = result.size;
            return true;
        }
        if (result.status == socks::Parse::kInvalid) return false;
        if (result.size > static_cast<std::size_t>(PeerInput::kCapacity)) return false;
        if (unadmittedSince >= 0 && !AwaitUnadmitted(service, sock, unadmittedSince)) return false;
        if (!input.Fill(service, sock, input.Available() + 1)) return false;
    }
}

// A destination name from a client in the spelling that is filtered, logged and connected to.
// False for anything that is not a host name or address (control characters, blanks, "@").
bool ClientHost(const char* name, char* host) { return CanonicalHostName(name, host, kHostTextSize); }

// Connects outbound to host:port, directly or through the SOCKS route of the settings. The
// route's texts (4 KiB) are on the heap for the connect only, so that none of it lies on the
// stack above the relay that follows.
bool ConnectDestination(ListeningService& service, int outbound, const char* host, int port) {
    auto route = std::make_unique<CascadeRoute>();
    gSettings.GetCascadeRoute(kRouteSocks, *route);
    return service.ConnectUpstream(outbound, host, port, route.get()) != 0;
}

// Reply 2 to a SOCKS5 request: what a refusal by admission or the site filter is told as.
void NotAllowedReply5(uint8_t out[socks::kReply5Size]) { socks::WriteReply5(socks::kNotAllowed, 0, 0, out); }

}  // namespace

// Admission waits until the first message shows which protocol the client speaks, so that a
// refusal reaches it as that protocol's own refusal reply. Each branch admits at that point;
// EndSession is harmless for a connection that never got a session.
void SocksService::HandleConnection(JobSlot& slot) {
    const int client = slot.socket.load();
    SocksRefusals::Scope refusalScope(refusals_, client);
    PeerInput input;
    const int64_t accepted = MonotonicMs();
    if (!AwaitUnadmitted(*this, client, accepted) || !input.Fill(*this, client, 1)) return;
    switch (input.Data()[0]) {
        case socks::kVersion5:
            Serve5(slot, input, accepted);
            break;
        case socks::kVersion4:
            Serve4(slot, input, accepted);
            break;
        case kMmsFirstOctet:
            HandleMms(slot, input);
            break;
        default:
            return;
    }
    AccountManager::Instance().EndSession(slot);
}

int SocksService::SendRefusal(int sock, const char* /*notice*/) {
    // The notice text means nothing to a SOCKS client or an MMS player: it is told by the reply
    // its protocol has for a refusal, or by the close that follows.
    const SocksRefusals::Reply reply = refusals_.For(sock);
    if (reply.size == 0) return 1;
    return SendAll(sock, reinterpret_cast<const char*>(reply.octets), static_cast<int>(reply.size));
}

bool SocksService::SendReply(JobSlot& slot, const uint8_t* reply, std::size_t size) {
    return SendAll(slot.socket.load(), reinterpret_cast<const char*>(reply), static_cast<int>(size)) != 0;
}

void SocksService::LogRequest(JobSlot& slot, const char* protocol, const char* command, const char* host,
                              int port) {
    char detail[kHostTextSize + 32];
    std::snprintf(detail, sizeof detail, "%s %s:%d", command, host, port);
    AccountManager::Instance().WriteRequestLog(slot, "", protocol, detail);
}

void SocksService::Serve5(JobSlot& slot, PeerInput& input, int64_t accepted) {
    int client = slot.socket.load();
    socks::Greeting greeting;
    std::size_t size = 0;
    auto readGreeting = [&](const uint8_t* d, std::size_t n) { return socks::ReadGreeting(d, n, greeting); };
    if (!ReceiveMessage(*this, client, input, readGreeting, size, accepted)) return;
    input.Consume(static_cast<int>(size));

    uint8_t selection[socks::kMethodSelectionSize];
    socks::WriteMethodSelection(socks::kNoAcceptableMethod, selection);
    refusals_.Expect(client, selection, sizeof selection);
    AccountManager& accounts = AccountManager::Instance();
    if (accounts.Admit(nullptr, nullptr, slot, 0) == 0) return;  // told "no acceptable method"

    bool needsPassword = accounts.SessionNeedsPassword(slot) != 0;
    uint8_t method = socks::ChooseMethod(greeting, needsPassword);
    socks::WriteMethodSelection(method, selection);
    uint8_t notAllowed[socks::kReply5Size];
    NotAllowedReply5(notAllowed);
    if (method == socks::kMethodUserPassword) {
        uint8_t loginFailed[socks::kCredentialsReplySize];
        socks::WriteCredentialsReply(1, 1, loginFailed);
        refusals_.Expect(client, loginFailed, sizeof loginFailed);
    } else {
        refusals_.Expect(client, notAllowed, sizeof notAllowed);
    }
    if (!SendReply(slot, selection, sizeof selection)) return;
    if (method == socks::kMethodUserPassword) {
        if (!Authenticate5(slot, input)) return;
        refusals_.Expect(client, notAllowed, sizeof notAllowed);
    }

    socks::Request5 request;
    auto readRequest = [&](const uint8_t* d, std::size_t n) { return socks::ReadRequest5(d, n, request); };
    if (!ReceiveMessage(*this, client, input, readRequest, size)) return;
    input.Consume(static_cast<int>(size));

    if (request.addressType != socks::kAddressIpv4 && request.addressType != socks::kAddressDomain) {
        // IPv6 and unknown address types are not served.
        uint8_t reply[socks::kReply5Size];
        socks::WriteFailureReply5(request, reply);
        SendReply(slot, reply, sizeof reply);
        return;
    }
    switch (request.command) {
        case socks::kConnect:
            Connect5(slot, input, request);
            break;
        case socks::kBind:
            Bind5(slot, input, request);
            break;
        case socks::kUdpAssociate:
            Associate5(slot, input, request);
            break;
        default:
            break;
    }
}

bool SocksService::Authenticate5(JobSlot& slot, PeerInput& input) {
    socks::Credentials credentials;
    std::size_t size = 0;
    auto read = [&](const uint8_t* d, std::size_t n) { return socks::ReadCredentials(d, n, credentials); };
    if (!ReceiveMessage(*this, slot.socket.load(), input, read, size)) return false;
    input.Consume(static_cast<int>(size));

    uint8_t reply[socks::kCredentialsReplySize];
    socks::WriteCredentialsReply(credentials.version, 1, reply);
    refusals_.Expect(slot.socket.load(), reply, sizeof reply);
    int result = AccountManager::Instance().Admit(credentials.userName, credentials.password, slot, 0);
    std::memset(credentials.password, 0, sizeof credentials.password);
    if (result == 0) return false;  // refused: the failed-login reply has been sent
    socks::WriteCredentialsReply(credentials.version, result == 1 ? 0 : 1, reply);
    return SendReply(slot, reply, sizeof reply) && result == 1;
}

void SocksService::Connect5(JobSlot& slot, PeerInput& input, const socks::Request5& request) {
    uint8_t reply[socks::kReply5Size];
    socks::WriteFailureReply5(request, reply);
    UniqueFd outbound = OpenTcpSocket();
    if (!outbound.Valid()) {
        SendReply(slot, reply, sizeof reply);
        return;
    }

    char host[kHostTextSize];
    if (request.addressType == socks::kAddressIpv4) {
        socks::FormatIpv4(request.address, host, sizeof host);
    } else {
        if (!ClientHost(request.name, host)) {
            SendReply(slot, reply, sizeof reply);
            return;
        }
        // The name must resolve before anything else happens, but the connector is given the
        // name itself (a cascading proxy resolves it on its side).
        uint32_t ignored = 0;
        if (!ResolveIpv4(host, ignored)) return;
    }
    AccountManager& accounts = AccountManager::Instance();
    if (accounts.CheckSiteFilter(slot, host, request.port, "") != 0) return;
    LogRequest(slot, "SOCKS5", "CONNECT", host, request.port);

    // The accept loop sets TCP_NODELAY on the client's end; the outbound end needs it too, so
    // that a relayed short write is not held back.
    SetNoDelay(outbound.Get());
    if (!ConnectDestination(*this, outbound.Get(), host, request.port)) {
        SendReply(slot, reply, sizeof reply);
        return;
    }
    sockaddr_in local{};
    LocalAddress(outbound.Get(), local);
    socks::WriteReply5(socks::kSucceeded, local.sin_addr.s_addr, ntohs(local.sin_port), reply);
    refusals_.Expect(slot.socket.load(), nullptr, 0);  // relaying: a refusal closes
    if (!SendReply(slot, reply, sizeof reply)) return;
    Relay(slot, input, outbound.Get());
}

void SocksService::Bind5(JobSlot& slot, PeerInput& input, const socks::Request5& request) {
    uint8_t reply[socks::kReply5Size];
    socks::WriteFailureReply5(request, reply);
    uint32_t expected = request.address;
    char host[kHostTextSize];
    if (request.addressType == socks::kAddressDomain &&
        (!ClientHost(request.name, host) || !ResolveIpv4(host, expected))) {
        SendReply(slot, reply, sizeof reply);
        return;
    }
    char dotted[16];
    socks::FormatIpv4(expected, dotted, sizeof dotted);
    LogRequest(slot, "SOCKS5", "BIND", dotted, request.port);

    bool created = false;
    UniqueFd listener = OpenBindListener(created);
    if (!created) SendReply(slot, reply, sizeof reply);
    if (!listener.Valid()) return;
    socks::WriteReply5(socks::kSucceeded, 0, LocalPort(listener.Get()), reply);
    refusals_.Expect(slot.socket.load(), nullptr, 0);  // the client now waits for its peer
    if (!SendReply(slot, reply, sizeof reply)) return;

    sockaddr_in peer{};
    UniqueFd accepted = AwaitBindPeer(slot, input, listener.Get(), expected, peer);
    if (!accepted.Valid()) return;
    listener.Reset();
    socks::WriteReply5(socks::kSucceeded, peer.sin_addr.s_addr, ntohs(peer.sin_port), reply);
    if (!SendReply(slot, reply, sizeof reply)) return;
    Relay(slot, input, accepted.Get());
}

UniqueFd SocksService::AwaitBindPeer(JobSlot& slot, const PeerInput& input, int listener, uint32_t expected,
                                     sockaddr_in& peer) {
    IdleClock idle;
    while (KeepServing(*this, slot)) {
        // Anything from the client (already received or arriving) ends the wait.
        if (input.Available() > 0) return UniqueFd();
        WaitEntry entries[2] = {{slot.socket.load()}, {listener}};
        int ready = WaitAny(entries, 2, kWaitStepMs);
        if (ready < 0) return UniqueFd();
        if (ready == 0) {
            if (idle.Expired()) return UniqueFd();
            continue;
        }
        idle.Touch();
        if (entries[0].ready) return UniqueFd();
        if (!entries[1].ready) continue;
        UniqueFd accepted = AcceptPeer(listener, peer);
        if (!accepted.Valid()) return UniqueFd();
        // Only the peer the client named may take the connection; anyone else is closed.
        if (expected == 0 || peer.sin_addr.s_addr == expected) return accepted;
    }
    return UniqueFd();
}

void SocksService::Relay(JobSlot& slot, PeerInput& input, int outbound) {
    int client = slot.socket.load();
    if (int early = input.Available(); early > 0) {
        ReportTraffic(slot, early, 0);
        if (!SendAll(outbound, reinterpret_cast<const char*>(input.Data()), early)) return;
        input.Consume(early);
    }
    input.Release();
    RelayPump(slot, outbound, client);
}

void SocksService::Serve4(JobSlot& slot, PeerInput& input, int64_t accepted) {
    if (!gSettings.StartSocks || !gSettings.StartSocks4) return;

    socks::Request4 request;
    std::size_t size = 0;
    const int client = slot.socket.load();
    auto read = [&](const uint8_t* d, std::size_t n) { return socks::ReadRequest4(d, n, request); };
    if (!ReceiveMessage(*this, client, input, read, size, accepted)) return;
    input.Consume(static_cast<int>(size));

    // Admitted once the request is in, so that a refusal is told as reply 91.
    uint8_t rejected[socks::kReply4Size];
    socks::WriteReply4(socks::kRejected, request.port, request.address, rejected);
    refusals_.Expect(client, rejected, sizeof rejected);
    int admitted = AccountManager::Instance().Admit(nullptr, nullptr, slot, 0);
    if (admitted != 1) {
        // 0: refused and told; otherwise a password is needed, which SOCKS4 cannot carry.
        if (admitted != 0) SendReply(slot, rejected, sizeof rejected);
        return;
    }
    if (request.command == socks::kConnect) {
        Connect4(slot, input, request);
    } else if (request.command == socks::kBind) {
        Bind4(slot, input, request);
    }
}

void SocksService::Connect4(JobSlot& slot, PeerInput& input, const socks::Request4& request) {
    uint8_t reply[socks::kReply4Size];
    UniqueFd outbound = OpenTcpSocket();
    if (!outbound.Valid()) {
        socks::WriteReply4(socks::kRejected, request.port, request.address, reply);
        SendReply(slot, reply, sizeof reply);
        return;
    }
    char host[kHostTextSize];
    if (!request.hasName) {
        socks::FormatIpv4(request.address, host, sizeof host);
    } else if (!ClientHost(request.name, host)) {
        socks::WriteReply4(socks::kRejected, request.port, request.address, reply);
        SendReply(slot, reply, sizeof reply);
        return;
    }
    // Logged before the filter runs, so a blocked request leaves its line.
    LogRequest(slot, "SOCKS4", "CONNECT", host, request.port);
    if (AccountManager::Instance().CheckSiteFilter(slot, host, request.port, "") != 0) return;

    SetNoDelay(outbound.Get());
    if (!ConnectDestination(*this, outbound.Get(), host, request.port)) {
        socks::WriteReply4(socks::kUnreachable, request.port, request.address, reply);
        SendReply(slot, reply, sizeof reply);
        return;
    }
    sockaddr_in local{};
    LocalAddress(outbound.Get(), local);
    socks::WriteReply4(socks::kGranted, ntohs(local.sin_port), local.sin_addr.s_addr, reply);
    refusals_.Expect(slot.socket.load(), nullptr, 0);  // relaying: a refusal closes
    if (!SendReply(slot, reply, sizeof reply)) return;
    Relay(slot, input, outbound.Get());
}

void SocksService::Bind4(JobSlot& slot, PeerInput& input, const socks::Request4& request) {
    char dotted[16];
    socks::FormatIpv4(request.address, dotted, sizeof dotted);
    LogRequest(slot, "SOCKS4", "BIND", dotted, request.port);

    uint8_t reply[socks::kReply4Size];
    bool created = false;
    UniqueFd listener = OpenBindListener(created);
    if (!created) {
        socks::WriteReply4(socks::kRejected, request.port, request.address, reply);
        SendReply(slot, reply, sizeof reply);
    }
    if (!listener.Valid()) return;
    socks::WriteReply4(socks::kGranted, LocalPort(listener.Get()), 0, reply);
    refusals_.Expect(slot.socket.load(), nullptr, 0);  // the client now waits for its peer
    if (!SendReply(slot, reply, sizeof reply)) return;

    sockaddr_in peer{};
    UniqueFd accepted = AwaitBindPeer(slot, input, listener.Get(), request.address, peer);
    if (!accepted.Valid()) return;
    listener.Reset();
    socks::WriteReply4(socks::kGranted, ntohs(peer.sin_port), peer.sin_addr.s_addr, reply);
    if (!SendReply(slot, reply, sizeof reply)) return;
    Relay(slot, input, accepted.Get());
}
