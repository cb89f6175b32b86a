// The SOCKS5 UDP ASSOCIATE relay. The association lives exactly as long as its TCP connection
// stays open and silent; datagrams from the client are unwrapped and sent on, datagrams from
// anyone else are wrapped and sent to the client.
#include "proxies/socks_udp.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "accounts/account_manager.h"
#include "proxies/socks_service.h"
#include "proxies/socks_sockets.h"
#include "runtime/host_name.h"
#include "runtime/traffic_hook.h"

namespace {

constexpr int kWaitStepMs = 1000;
constexpr int kUdpBufferSize = 4096;
// Datagrams are received at offset 10 of the buffer, so that the header for the client can be
// put in front of one without copying it.
constexpr std::size_t kDatagramBufferSize = 4097;
constexpr std::size_t kMaxDatagram = kDatagramBufferSize - socks::kUdpHeaderSize - 1;
constexpr std::size_t kLogTextSize = socks::kNameSize + 32;

sockaddr_in Ipv4Address(uint32_t address, uint16_t port) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = address;
    to.sin_port = htons(port);
    return to;
}

void SendDatagram(int sock, const uint8_t* data, std::size_t size, const sockaddr_in& to) {
    // The result is not looked at: UDP gives no promise, and a failed send is no reason to end.
    (void)::sendto(sock, data, size, MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&to), sizeof to);
}

// One association's relay state.
struct UdpRelay {
    JobSlot& slot;
    int sock;
    UdpClientEnd clientEnd;
    sockaddr_in destination = Ipv4Address(0, 0);
    char lastLogged[kLogTextSize] = {};
    uint8_t buffer[kDatagramBufferSize] = {};

    // A datagram from the client at buffer + 10. False ends the association.
    bool FromClient(std::size_t size) {
        const uint8_t* datagram = buffer + socks::kUdpHeaderSize;
        const uint8_t* payload = datagram;
        std::size_t payloadSize = size;
        socks::UdpHeader header;
        if (socks::ReadUdpHeader(datagram, size, header)) {
            char host[socks::kNameSize];
            uint32_t address = header.address;
            if (header.addressType == socks::kAddressIpv4) {
                socks::FormatIpv4(address, host, sizeof host);
            } else {
                // A name that is not a host name is dropped with its datagram; it never
                // reaches the filter, the log or the resolver.
                if (!CanonicalHostName(header.name, host, sizeof host)) return true;
                if (!ResolveIpv4(host, address)) return false;
            }
            AccountManager& accounts = AccountManager::Instance();
            if (accounts.CheckSiteFilter(slot, host, header.port, "") != 0) return false;
            char text[kLogTextSize];
            std::snprintf(text, sizeof text, "UDP %s:%d", host, header.port);
            if (std::strcmp(text, lastLogged) != 0) {
                accounts.WriteRequestLog(slot, "", "SOCKS5", text);
                std::memcpy(lastLogged, text, sizeof lastLogged);
            }
            destination = Ipv4Address(address, header.port);
            payload = datagram + header.size;
            payloadSize = size - header.size;
        }
        // A datagram that is not parsed goes whole to the current destination.
        ReportTraffic(slot, static_cast<int>(payloadSize), 0);
        SendDatagram(sock, payload, payloadSize, destination);
        return true;
    }

    // A datagram from anyone else: wrapped with its source and sent to the client end.
    void FromDestination(const sockaddr_in& source, std::size_t size) {
        if (!clientEnd.Known()) return;
        socks::WriteUdpHeader(source.sin_addr.s_addr, ntohs(source.sin_port), buffer);
        std::size_t total = size + socks::kUdpHeaderSize;
        ReportTraffic(slot, static_cast<int>(total), 1);
        SendDatagram(sock, buffer, total, clientEnd.Address());
    }
};

}  // namespace

bool UdpClientEnd::IsClient(const sockaddr_in& source) {
    if (source.sin_addr.s_addr != address_) return false;
    if (port_ == 0) {
        port_ = ntohs(source.sin_port);
        return true;
    }
    return ntohs(source.sin_port) == port_;
}

sockaddr_in UdpClientEnd::Address() const { return Ipv4Address(address_, port_); }

void SocksService::Associate5(JobSlot& slot, PeerInput& input, const socks::Request5& request) {
    int client = slot.socket.load();
    UniqueFd relaySocket = OpenUdpSocket(kUdpBufferSize);
    if (!relaySocket.Valid()) return;
    sockaddr_in local{};
    if (!LocalAddress(client, local)) return;
    uint8_t reply[socks::kReply5Size];
    socks::WriteReply5(socks::kSucceeded, local.sin_addr.s_addr, LocalPort(relaySocket.Get()), reply);
    refusals_.Expect(client, nullptr, 0);  // associated: a refusal ends the association
    if (!SendReply(slot, reply, sizeof reply)) return;

    // The request's DST.ADDR is not used: the client end is the address of the TCP connection.
    UdpRelay relay{slot, relaySocket.Get(), UdpClientEnd(slot.ClientIp(), request.port)};
    IdleClock idle;
    while (KeepServing(*this, slot)) {
        // Any octet on the TCP connection (or its close) ends the association.
        if (input.Available() > 0) return;
        WaitEntry entries[2] = {{client}, {relay.sock}};
        int ready = WaitAny(entries, 2, kWaitStepMs);
        if (ready < 0) return;
        if (ready == 0) {
            if (idle.Expired()) return;
            continue;
        }
        idle.Touch();
        if (entries[0].ready) return;
        if (!entries[1].ready) continue;

        sockaddr_in source{};
        socklen_t sourceSize = sizeof source;
        ssize_t received = ::recvfrom(relay.sock, relay.buffer + socks::kUdpHeaderSize, kMaxDatagram, MSG_DONTWAIT,
                                      reinterpret_cast<sockaddr*>(&source), &sourceSize);
        if (received < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
        if (received < 0) return;
        // An empty datagram carries nothing to relay, from whomever it comes.
        if (received == 0) continue;
        std::size_t size = static_cast<std::size_t>(received);
        if (relay.clientEnd.IsClient(source)) {
            if (!relay.FromClient(size)) return;
        } else {
            relay.FromDestination(source, size);
        }
    }
}
