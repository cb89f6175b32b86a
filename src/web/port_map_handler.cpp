// HandlePortMap and ForwardQuery.
#include "web/port_map_handler.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "accounts/account_manager.h"
#include "config/settings.h"
#include "runtime/unique_fd.h"
#include "web/http_request.h"
#include "web/port_map_messages.h"

namespace {

constexpr int kReadSize = 4096;
constexpr const char* kLogProtocolMap = "MAP";

uint32_t LocalAddress(int sock) {
    sockaddr_in local{};
    socklen_t length = sizeof local;
    if (::getsockname(sock, reinterpret_cast<sockaddr*>(&local), &length) != 0) return 0;
    return local.sin_addr.s_addr;
}

// A UDP job that ends takes a datagram that it did not relay off the socket (the one that started
// a refused or unmapped conversation), so that the entry is not handed it again at once.
void DropWaitingDatagram(int sock) {
    char datagram[kReadSize];
    (void)::recv(sock, datagram, sizeof datagram, MSG_DONTWAIT);
}

bool IsDatagramSocket(int sock) {
    int type = 0;
    socklen_t size = sizeof type;
    return sock >= 0 && ::getsockopt(sock, SOL_SOCKET, SO_TYPE, &type, &size) == 0 && type == SOCK_DGRAM;
}

}  // namespace

void PortMapHandler::HandleConnection(JobSlot& slot) {
    const int client = slot.socket.load();
    const bool datagrams = IsDatagramSocket(client);
    PortMapEntry* entry = client >= 0 ? FindEntry(client) : nullptr;
    AccountManager& accounts = AccountManager::Instance();
    bool served = false;
    if (accounts.Admit(nullptr, nullptr, slot, 0) != 0) {
        if (entry != nullptr) {
            Serve(slot, *entry);
            served = true;
        }
        accounts.EndSession(slot);
    }
    if (!datagrams) return;  // the pool closes a TCP connection
    if (!served) DropWaitingDatagram(client);
    // The entry's socket goes back to it (or is closed when no entry has its port any more).
    GiveBack(slot);
}

void PortMapHandler::Serve(JobSlot& slot, const PortMapEntry& entry) {
    char text[kPortMapHostSize + 32];
    std::snprintf(text, sizeof text, "%s%s:%d", entry.type == kPortMapUdp ? "UDP " : "TCP ", entry.host,
                  entry.destinationPort);
    AccountManager::Instance().WriteRequestLog(slot, "", kLogProtocolMap, text);

    if (IsAutoProxyHost(entry.host)) {
        AnswerPac(slot);
        return;
    }
    std::string queryHost, queryPath;
    if (SplitProxyEntry(entry.host, queryHost, queryPath)) {
        ForwardQuery(slot, queryHost.c_str(), queryPath.c_str(), entry.destinationPort);
        return;
    }
    CarryToDestination(slot, entry);
}

void PortMapHandler::AnswerPac(JobSlot& slot) {
    const int client = slot.socket.load();
    char request[kReadSize];
    int length = sizeof request;
    if (!RecvTimed(client, request, length, 0)) return;
    const std::shared_ptr<const std::string> script = gSettings.AutoProxyScript();
    if (script && !script->empty()) {
        SendAll(client, script->data(), static_cast<int>(script->size()));
        return;
    }
    const std::string answer = BuildPacAnswer(LocalAddress(client), gSettings.HttpPort);
    SendAll(client, answer.data(), static_cast<int>(answer.size()));
}

void PortMapHandler::CarryToDestination(JobSlot& slot, const PortMapEntry& entry) {
    const bool udp = entry.type == kPortMapUdp;
    UniqueFd upstream(::socket(AF_INET, (udp ? SOCK_DGRAM : SOCK_STREAM) | SOCK_CLOEXEC, 0));
    if (!upstream.Valid()) return;
    const CascadeRoute route = gSettings.GetCascadeRoute(kRouteOthers);
    // An upstream proxy opens stream tunnels only; datagrams go to their destination directly.
    const CascadeRoute* through = udp ? nullptr : &route;
    if (!ConnectUpstream(upstream.Get(), entry.host, entry.destinationPort, through)) {
        if (udp) DropWaitingDatagram(slot.socket.load());
        return;
    }
    RelayPump(slot, upstream.Get(), slot.socket.load());
}

int PortMapHandler::ForwardQuery(JobSlot& slot, const char* queryHost, const char* queryPath, int queryPort) {
    const int client = slot.socket.load();
    char line[kHttpLineBufferSize];
    int length = kHttpLineCapacity;
    if (!ReadLine(client, line, length)) return 0;
    // The rest of the head is read once and not used.
    char rest[kReadSize];
    int restLength = sizeof rest;
    (void)RecvTimed(client, rest, restLength, 0);

    char host[kHostFieldSize];
    int port = 80;
    if (ParseRequestLine(line, length, host, port) != kRequestHttp) return 16;

    UniqueFd server(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!server.Valid()) return 0;
    CascadeRoute route = gSettings.GetCascadeRoute(kRouteWww);
    route.forwardHttp = 0;
    if (!ConnectUpstream(server.Get(), queryHost, queryPort, &route)) return 0;

    // The rewritten line is "METHOD path VERSION\r\n": the path is its target.
    const std::string_view rewritten(line, static_cast<std::size_t>(length));
    const std::size_t first = rewritten.find(' ');
    const std::size_t second = rewritten.find(' ', first + 1);
    const std::string_view path = rewritten.substr(first + 1, second - first - 1);
    const std::string query = BuildForwardQuery(queryPath, host, path, queryHost);
    if (!SendAll(server.Get(), query.data(), static_cast<int>(query.size()))) return 16;
    RelayPump(slot, server.Get(), client);
    return 16;
}
