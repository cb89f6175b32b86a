// The SOCKS handler: admission, dispatch by the first octet, SOCKS5 method selection and
// RFC 1929 login, CONNECT and BIND for SOCKS5 and SOCKS4/4a. The UDP relay is in socks_udp.cpp,
// the MMS proxy in mms_proxy.cpp.
#include "proxies/socks_service.h"

#include <arpa/inet.h>

#include <cstdio>
#include <cstring>

#include "accounts/account_manager.h"
#include "config/settings.h"
#include "proxies/socks_sockets.h"
#include "runtime/traffic_hook.h"

namespace {

constexpr uint8_t kMmsFirstOctet = 1;
constexpr int kWaitStepMs = 1000;
// Host texts: a dotted address or a name of at most 255 octets.
constexpr std::size_t kHostTextSize = 1024;

// Parses a message with read from what input holds, receiving more while the reader asks for
// it. On success the message is still in input (at its start) and its size is returned.
template <typename Reader>
bool ReceiveMessage(ListeningService& service, int sock, PeerInput& input, Reader read, std::size_t& size) {
    for (;;) {
        socks::ParseResult result = read(input.Data(), static_cast<std::size_t>(input.Available()));
        if (result.status == socks::Parse::kComplete) {
            size = result.size;
            return true;
        }
        if (result.status == socks::Parse::kInvalid) return false;
        if (!input.Fill(service, sock, static_cast<int>(result.size))) return false;
    }
}

void CopyHost(const char* from, char* to) { std::snprintf(to, kHostTextSize, "%s", from); }

}  // namespace

void SocksService::HandleConnection(JobSlot& slot) {
    AccountManager& accounts = AccountManager::Instance();
    if (accounts.Admit(nullptr, nullptr, slot, 0) == 0) return;

    PeerInput input;
    if (input.Fill(*this, slot.socket.load(), 1)) {
        switch (input.Data()[0]) {
            case socks::kVersion5:
                Serve5(slot, input);
                break;
            case socks::kVersion4:
                Serve4(slot, input);
                break;
            case kMmsFirstOctet:
                HandleMms(slot, input);
                break;
            default:
                break;
        }
    }
    accounts.EndSession(slot);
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

void SocksService::Serve5(JobSlot& slot, PeerInput& input) {
    int client = slot.socket.load();
    socks::Greeting greeting;
    std::size_t size = 0;
    auto readGreeting = [&](const uint8_t* d, std::size_t n) { return socks::ReadGreeting(d, n, greeting); };
    if (!ReceiveMessage(*this, client, input, readGreeting, size)) return;
    input.Consume(static_cast<int>(size));

    bool needsPassword = AccountManager::Instance().SessionNeedsPassword(slot) != 0;
    uint8_t method = socks::ChooseMethod(greeting, needsPassword);
    uint8_t selection[socks::kMethodSelectionSize];
    socks::WriteMethodSelection(method, selection);
    if (!SendReply(slot, selection, sizeof selection)) return;
    if (method == socks::kMethodUserPassword && !Authenticate5(slot, input)) return;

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

    bool admitted =
        AccountManager::Instance().Admit(credentials.userName, credentials.password, slot, 0) == 1;
    std::memset(credentials.password, 0, sizeof credentials.password);
    uint8_t reply[socks::kCredentialsReplySize];
    socks::WriteCredentialsReply(credentials.version, admitted ? 0 : 1, reply);
    return SendReply(slot, reply, sizeof reply) && admitted;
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
        // The name must resolve before anything else happens, but the connector is given the
        // name itself (a cascading proxy resolves it on its side).
        uint32_t ignored = 0;
        if (!ResolveIpv4(request.name, ignored)) return;
        CopyHost(request.name, host);
    }
    AccountManager& accounts = AccountManager::Instance();
    if (accounts.CheckSiteFilter(slot, host, request.port, "") != 0) return;
    LogRequest(slot, "SOCKS5", "CONNECT", host, request.port);

    CascadeRoute route = gSettings.GetCascadeRoute(kRouteSocks);
    // The accept loop sets TCP_NODELAY on the client's end; the outbound end needs it too, so
    // that a relayed short write is not held back.
    SetNoDelay(outbound.Get());
    if (!ConnectUpstream(outbound.Get(), host, request.port, &route)) {
        SendReply(slot, reply, sizeof reply);
        return;
    }
    sockaddr_in local{};
    LocalAddress(outbound.Get(), local);
    socks::WriteReply5(socks::kSucceeded, local.sin_addr.s_addr, ntohs(local.sin_port), reply);
    if (!SendReply(slot, reply, sizeof reply)) return;
    Relay(slot, input, outbound.Get());
}

void SocksService::Bind5(JobSlot& slot, PeerInput& input, const socks::Request5& request) {
    uint8_t reply[socks::kReply5Size];
    socks::WriteFailureReply5(request, reply);
    uint32_t expected = request.address;
    if (request.addressType == socks::kAddressDomain && !ResolveIpv4(request.name, expected)) {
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
    RelayPump(slot, outbound, client);
}

void SocksService::Serve4(JobSlot& slot, PeerInput& input) {
    if (!gSettings.StartSocks || !gSettings.StartSocks4) return;
    if (AccountManager::Instance().Admit(nullptr, nullptr, slot, 0) != 1) return;

    socks::Request4 request;
    std::size_t size = 0;
    auto read = [&](const uint8_t* d, std::size_t n) { return socks::ReadRequest4(d, n, request); };
    if (!ReceiveMessage(*this, slot.socket.load(), input, read, size)) return;
    input.Consume(static_cast<int>(size));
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
    if (request.hasName) {
        CopyHost(request.name, host);
    } else {
        socks::FormatIpv4(request.address, host, sizeof host);
    }
    // Logged before the filter runs, so a blocked request leaves its line.
    LogRequest(slot, "SOCKS4", "CONNECT", host, request.port);
    if (AccountManager::Instance().CheckSiteFilter(slot, host, request.port, "") != 0) return;

    CascadeRoute route = gSettings.GetCascadeRoute(kRouteSocks);
    SetNoDelay(outbound.Get());
    if (!ConnectUpstream(outbound.Get(), host, request.port, &route)) {
        socks::WriteReply4(socks::kUnreachable, request.port, request.address, reply);
        SendReply(slot, reply, sizeof reply);
        return;
    }
    sockaddr_in local{};
    LocalAddress(outbound.Get(), local);
    socks::WriteReply4(socks::kGranted, ntohs(local.sin_port), local.sin_addr.s_addr, reply);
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
    if (!SendReply(slot, reply, sizeof reply)) return;

    sockaddr_in peer{};
    UniqueFd accepted = AwaitBindPeer(slot, input, listener.Get(), request.address, peer);
    if (!accepted.Valid()) return;
    listener.Reset();
    socks::WriteReply4(socks::kGranted, ntohs(peer.sin_port), peer.sin_addr.s_addr, reply);
    if (!SendReply(slot, reply, sizeof reply)) return;
    Relay(slot, input, accepted.Get());
}
