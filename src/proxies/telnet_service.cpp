// The Telnet gateway's handler: the prompt loop, open with its relay, and ping.
#include "proxies/telnet_service.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <thread>

#include "accounts/account_manager.h"
#include "config/settings.h"
#include "platform/icmp_echo.h"
#include "runtime/host_name.h"
#include "proxies/socks_sockets.h"
#include "proxies/telnet_commands.h"
#include "proxies/telnet_ping.h"
#include "runtime/socket_primitives.h"

namespace {

constexpr auto kQuitPause = std::chrono::milliseconds(500);
// Upper bound of a single wait, so a stopped slot or service is noticed within about a second.
constexpr int kWaitSliceMs = 1000;
// Room for a formatted output line with a host name in it.
constexpr std::size_t kOutputSize = 1024;

// Keeps the low 32 bits, the width of the request's send time field. The value wraps after about
// 49.7 days, so ticks may only be compared by unsigned subtraction.
uint32_t TickCount() { return static_cast<uint32_t>(MonotonicMs()); }

// Takes the address in network byte order, as in_addr holds it. The zeroed buffer makes the result
// empty should the conversion fail.
std::string Dotted(uint32_t address) {
    char text[INET_ADDRSTRLEN] = {};
    in_addr a{};
    a.s_addr = address;
    ::inet_ntop(AF_INET, &a, text, sizeof text);
    return text;
}

}  // namespace

// Output longer than 1023 characters is cut and still NUL-terminated, so a long argument cannot
// overrun the buffer. The format must match its arguments; the declaration's attribute lets the
// compiler check that.
void TelnetService::SendFormatted(int sock, const char* format, ...) {
    char text[kOutputSize];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    SendText(sock, text);
}

void TelnetService::HandleConnection(JobSlot& slot) {
    AccountManager& accounts = AccountManager::Instance();
    // A refused connection returns before the session's end is recorded; after admission, each way
    // out of the loop leads to EndSession below.
    if (accounts.Admit(nullptr, nullptr, slot, 0) == 0) return;
    const int client = slot.socket.load();
    if (SendText(client, telnet::kGreeting)) {
        std::string line;
        while (slot.Alive() && IsRunning()) {
            if (!ReadCommandLine(client, line)) break;
            if (!SendText(client, telnet::kLineEcho)) break;
            telnet::Command command = telnet::ParseCommand(line);
            if (command.action == telnet::kOpen) {
                Open(slot, command.argument);
                // Open writes its own failures to the client and returns nothing, so the prompt
                // follows whatever the outcome. A failed read or echo in the next round ends the
                // loop.
                SendText(client, telnet::kPrompt);
            } else if (command.action == telnet::kPing) {
                Ping(slot, command.argument);
                SendText(client, telnet::kPrompt);
            } else if (command.action == telnet::kQuit) {
                SendText(client, telnet::kBye);
                std::this_thread::sleep_for(kQuitPause);
                break;
            } else if (!SendText(client, telnet::kHelp)) {
                break;
            }
        }
    }
    accounts.EndSession(slot);
}

// Peeks first and then reads only up to the terminator, so typed-ahead text is kept. With "open
// a\r\nq" waiting, FindLineEnd gives 8, those 8 octets are read and "q" stays in the socket.
bool TelnetService::ReadCommandLine(int sock, std::string& line) {
    line.clear();
    char peeked[telnet::kLineCapacity];
    // The line so far never holds a terminator, so only the peeked octets are searched.
    while (line.size() < telnet::kLineCapacity) {
        // The remaining room bounds the peek, so neither the buffer nor the line can pass 4096
        // octets.
        int length = static_cast<int>(telnet::kLineCapacity - line.size());
        // length goes in as the room available and comes back as the count of octets peeked.
        if (!RecvTimed(sock, peeked, length, MSG_PEEK) || length <= 0) return false;
        std::size_t end = telnet::FindLineEnd(std::string_view(peeked, static_cast<std::size_t>(length)));
        // Without a terminator everything peeked is consumed; otherwise the next peek would return
        // the same octets again.
        std::size_t take = end ? end : static_cast<std::size_t>(length);
        // Exactly the octets of this line leave the socket; what follows stays for the next.
        while (take > 0) {
            // A read may bring less than asked, so take shrinks by what arrived. Overwriting
            // peeked is harmless because the line's end is already known.
            int got = static_cast<int>(take);
            if (!RecvTimed(sock, peeked, got, 0) || got <= 0) return false;
            line.append(peeked, static_cast<std::size_t>(got));
            take -= static_cast<std::size_t>(got);
        }
        if (end) break;
    }
    // Editing waits for the whole line, so a backspace can also remove a character that arrived in
    // an earlier read.
    line = telnet::ApplyBackspaces(line);
    return true;
}

void TelnetService::Open(JobSlot& slot, const std::string& argument) {
    const int client = slot.socket.load();
    std::string host;
    int port = telnet::kDefaultPort;
    bool valid = telnet::SplitOpenArgument(argument, host, port);
    // Sent before the argument is judged, so a refused one also shows the connecting text,
    // followed by "failed!".
    SendFormatted(client, telnet::kConnecting, host.c_str());
    // Only a host name reaches the log and the connector.
    if (!valid || !IsValidHostName(host)) {
        SendText(client, telnet::kConnectFailed);
        return;
    }
    char detail[kOutputSize];
    std::snprintf(detail, sizeof detail, telnet::kLogConnect, host.c_str(), port);
    AccountManager::Instance().WriteRequestLog(slot, "", telnet::kLogProtocol, detail);

    UniqueFd outbound = OpenTcpSocket();
    CascadeRoute route = gSettings.GetCascadeRoute(kRouteOthers);
    // No connection is tried without a valid socket, and both failures give the user the same
    // answer.
    if (!outbound.Valid() || !ConnectUpstream(outbound.Get(), host.c_str(), port, &route)) {
        SendText(client, telnet::kConnectFailed);
        return;
    }
    SetNoDelay(outbound.Get());
    if (!SendText(client, telnet::kConnected)) return;
    // Blocks for the whole relayed session; on return, HandleConnection shows the prompt again on
    // the same client socket.
    RelayPump(slot, outbound.Get(), client);
}

// The ICMP socket is opened before the name is checked, so a process that may not ping says so
// without resolving anything.
void TelnetService::Ping(JobSlot& slot, const std::string& host) {
    const int client = slot.socket.load();
    IcmpEchoSocket icmp;
    int error = 0;
    if (!icmp.Open(error)) {
        SendFormatted(client, telnet::kSocketError, "socket()", static_cast<long>(error));
        SendText(client, telnet::kPingNotPermitted);
        return;
    }
    uint32_t address = 0;
    // The name is checked first, so text that is no valid host name never reaches the resolver.
    if (!IsValidHostName(host) || !ResolveIpv4(host.c_str(), address)) {
        SendFormatted(client, telnet::kHostNotFound, host.c_str());
        return;
    }
    SendFormatted(client, telnet::kPinging, host.c_str(), Dotted(address).c_str(), telnet::kEchoDataBytes);
    // Requests run one after another, each waiting for its answer before the next goes out; five
    // unanswered ones take about 5 x 2000 ms = 10 s.
    for (int number = 1; number <= telnet::kEchoRequests && slot.Alive() && IsRunning(); ++number) {
        // Fresh numbers for each request keep a late reply to an earlier one from being taken for
        // the current one.
        uint16_t identifier = telnet::NextEchoIdentifier();
        uint16_t sequence = telnet::NextEchoSequence();
        uint8_t request[telnet::kEchoRequestSize];
        telnet::BuildEchoRequest(identifier, sequence, TickCount(), request);
        if (!icmp.Send(address, request, sizeof request, error)) {
            SendFormatted(client, telnet::kSocketError, "sendto()", static_cast<long>(error));
        }
        AwaitEchoReply(slot, icmp, number, identifier, sequence);
    }
    // Closed explicitly so that an error from closing can be shown to the client.
    if (!icmp.Close(error)) SendFormatted(client, telnet::kSocketError, "closesocket()", static_cast<long>(error));
}

void TelnetService::AwaitEchoReply(JobSlot& slot, IcmpEchoSocket& icmp, int number, uint16_t identifier,
                                   uint16_t sequence) {
    const int client = slot.socket.load();
    // Fixed once for the whole wait, so unrelated messages that arrive meanwhile cannot prolong
    // it.
    const int64_t deadline = MonotonicMs() + telnet::kEchoWaitMs;
    int error = 0;
    for (;;) {
        int64_t left = deadline - MonotonicMs();
        if (left <= 0 || !slot.Alive() || !IsRunning()) break;
        // With 1500 ms left this waits at most 1000 ms, then the loop tests the flags again and
        // waits for the rest.
        int ready = icmp.WaitReadable(static_cast<int>(std::min<int64_t>(left, kWaitSliceMs)), error);
        if (ready < 0) {
            SendFormatted(client, telnet::kSocketError, "select()", static_cast<long>(error));
            return;
        }
        if (ready == 0) continue;
        IcmpMessage reply;
        if (!icmp.Receive(reply, error)) {
            // These two errors only mean that nothing could be read after all, so they are not
            // reported; after any receive error the wait goes on until the deadline.
            if (error != EAGAIN && error != EWOULDBLOCK) {
                SendFormatted(client, telnet::kSocketError, "recvfrom()", static_cast<long>(error));
            }
            continue;
        }
        // Other hosts' ICMP traffic (and, on loopback, the request itself) is not this reply.
        uint32_t sent = 0;
        if (!telnet::MatchEchoReply(reply.data, reply.size, identifier, sequence, icmp.Raw(), sent)) continue;
        // Unsigned subtraction stays right across a wrap of the tick: sent at 0xFFFFFFF0 and
        // received at 0x10 gives 32 ms.
        long roundTrip = static_cast<long>(TickCount() - sent);
        SendFormatted(client, telnet::kReply, number, Dotted(reply.source).c_str(), telnet::kEchoDataBytes, roundTrip,
                      reply.ttl);
        return;
    }
    SendText(client, telnet::kTimedOut);
}
