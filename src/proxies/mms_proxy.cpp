// The MMS streaming proxy: finds the server in the player's first message, relays the command
// conversation message by message, rewrites the player's transport request so that the media
// data comes to the proxy, then relays the data (server UDP becomes data on the player's TCP
// connection) and records it when recording is on.
#include "proxies/mms_proxy.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <mutex>

#include "accounts/account_manager.h"
#include "config/profile_file.h"
#include "config/settings.h"
#include "platform/file_io.h"
#include "platform/program_dir.h"
#include "proxies/mms_messages.h"
#include "proxies/socks_service.h"
#include "proxies/socks_sockets.h"

namespace {

constexpr int kWaitStepMs = 1000;
constexpr std::size_t kHeaderSkippedOnFirstDatagram = 8;

std::mutex& FileIndexLock() {
    static std::mutex lock;
    return lock;
}

// One command message from a peer into message (kBufferSize octets). False when the peer
// fails or closes, or the message would not fit the buffer.
bool ReadCommand(ListeningService& service, PeerInput& input, int sock, uint8_t* message, std::size_t& size) {
    if (!input.Fill(service, sock, static_cast<int>(mms::kHeaderSize))) return false;
    size = mms::MessageSize(input.Data());
    if (size == 0) return false;
    if (!input.Fill(service, sock, static_cast<int>(size))) return false;
    std::memcpy(message, input.Data(), size);
    input.Consume(static_cast<int>(size));
    return true;
}

// Sends what the peer has sent (octets already received first, else one receive of up to
// 4096 octets) to the other side.
bool ForwardBlock(ListeningService& service, PeerInput& input, int from, int to) {
    if (!input.FillSome(service, from)) return false;
    int count = input.Available();
    if (!service.SendAll(to, reinterpret_cast<const char*>(input.Data()), count)) return false;
    input.Consume(count);
    return true;
}

// The state of one MMS connection after the server has been reached.
struct MmsConnection {
    ListeningService& service;
    JobSlot& slot;
    int client;
    int server;
    PeerInput& clientInput;
    PeerInput serverInput;
    UniqueFd udp;
    MmsRecording& recording;
    bool udpSwitch = false;
    uint8_t message[mms::kBufferSize] = {};

    // Waits by the idle rule for one of the sockets (clients' buffered octets count as ready).
    // ready[i] for server, client, UDP. False ends the connection.
    bool Wait(IdleClock& idle, bool ready[3]) {
        if (!KeepServing(service, slot)) return false;
        ready[0] = serverInput.Available() > 0;
        ready[1] = clientInput.Available() > 0;
        ready[2] = false;
        if (ready[0] || ready[1]) {
            idle.Touch();
            return true;
        }
        WaitEntry entries[3] = {{server}, {client}, {udp.Get()}};
        int count = udp.Valid() ? 3 : 2;
        for (;;) {
            if (!KeepServing(service, slot)) return false;
            int n = WaitAny(entries, count, kWaitStepMs);
            if (n < 0) return false;
            if (n > 0) break;
            if (idle.Expired()) return false;
        }
        idle.Touch();
        for (int i = 0; i < count; ++i) ready[i] = entries[i].ready;
        return true;
    }

    // Relays command messages until the player sends its transport request, which is left in
    // message (size in size). False ends the connection.
    bool CommandPhase(std::size_t& size) {
        IdleClock idle;
        bool ready[3];
        while (Wait(idle, ready)) {
            if (ready[0]) {
                if (!ReadCommand(service, serverInput, server, message, size)) return false;
                if (!service.SendAll(client, reinterpret_cast<const char*>(message),
                                     static_cast<int>(size))) {
                    return false;
                }
                if (mms::HasSwitchFlag(message, size)) udpSwitch = true;
            } else if (ready[1]) {
                if (!ReadCommand(service, clientInput, client, message, size)) return false;
                if (mms::IsTransportRequest(mms::TextAt(message, size, mms::kTransportTextOffset)))
                    return true;
                if (!service.SendAll(server, reinterpret_cast<const char*>(message),
                                     static_cast<int>(size))) {
                    return false;
                }
            }
        }
        return false;
    }

    // Rewrites the transport request so that the media data comes to the proxy and sends it.
    // A request that cannot be split, or names another transport, is not forwarded. False ends
    // the connection.
    bool ForwardTransportRequest(std::size_t size) {
        mms::TransportText transport;
        if (!mms::SplitTransport(mms::TextAt(message, size, mms::kTransportTextOffset), transport))
            return true;
        sockaddr_in local{};
        if (!LocalAddress(server, local)) return false;
        char proxyAddress[16];
        socks::FormatIpv4(local.sin_addr.s_addr, proxyAddress, sizeof proxyAddress);

        std::string text;
        bool udpWanted = strcasecmp(transport.transport.c_str(), "UDP") == 0;
        bool tcpWanted = transport.transport == "TCP";
        if (!udpWanted && !tcpWanted) return true;
        if (udpWanted || udpSwitch) {
            // The server will send the media data by UDP to the proxy, even when the player
            // asked for TCP after the server's switch flag.
            udp = OpenUdpSocket(0);
            if (!udp.Valid()) return false;
            text = mms::FormatTransport(proxyAddress, udpWanted ? transport.transport : "UDP",
                                        LocalPort(udp.Get()));
        } else {
            text = mms::FormatTransport(proxyAddress, transport.transport, ntohs(local.sin_port));
        }
        // The new text must fit in the message as it is: its length field is not changed.
        if (!mms::WriteTextAt(message, size, mms::kTransportTextOffset, text)) return false;
        return service.SendAll(server, reinterpret_cast<const char*>(message), static_cast<int>(size)) != 0;
    }

    void DataPhase() {
        IdleClock idle;
        bool ready[3];
        while (Wait(idle, ready)) {
            if (ready[0]) {
                if (!ForwardBlock(service, serverInput, server, client)) return;
            } else if (ready[1]) {
                if (!ForwardBlock(service, clientInput, client, server)) return;
            } else if (ready[2]) {
                ssize_t n = ::recv(udp.Get(), message, sizeof message, MSG_DONTWAIT);
                if (n <= 0) continue;  // an empty or failed datagram is ignored
                if (!service.SendAll(client, reinterpret_cast<const char*>(message), static_cast<int>(n)))
                    return;
                if (recording.IsOpen()) recording.Append(message, static_cast<std::size_t>(n));
            }
        }
    }
};

}  // namespace

int TakeMmsFileNumber() {
    std::lock_guard<std::mutex> guard(FileIndexLock());
    const std::string path = Settings::IniPath();
    int number = ReadProfileInt(path, "MMS", "FileIndex", 0) + 1;
    WriteProfileString(path, "MMS", "FileIndex", std::to_string(number));
    return number;
}

std::string MmsRecording::PathFor(int number) {
    return ProgramDirectory() + "/mms/mms-" + std::to_string(number) + ".wmv";
}

bool MmsRecording::Open(int number) {
    std::string folder = ProgramDirectory() + "/mms";
    if (::mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) return false;
    path_ = PathFor(number);
    file_.Reset(::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    written_ = 0;
    return file_.Valid();
}

void MmsRecording::Append(const uint8_t* datagram, std::size_t size) {
    if (!file_.Valid()) return;
    if (written_ == 0) {
        if (size <= kHeaderSkippedOnFirstDatagram) return;
        datagram += kHeaderSkippedOnFirstDatagram;
        size -= kHeaderSkippedOnFirstDatagram;
    }
    while (size > 0) {
        ssize_t n = ::write(file_.Get(), datagram, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        datagram += n;
        size -= static_cast<std::size_t>(n);
        written_ += static_cast<std::size_t>(n);
    }
}

void MmsRecording::Finish() {
    if (!file_.Valid()) return;
    file_.Reset();
    std::string content;
    if (!ReadRegularFile(path_, std::numeric_limits<std::size_t>::max(), content)) return;
    ReplaceFileAtomically(path_, mms::RewriteRecording(content), 0644);
}

int SocksService::HandleMms(JobSlot& slot, PeerInput& input) {
    // Only a client that its address admits may stream: one that still owes a user name and
    // password (result -1) cannot give them here.
    if (AccountManager::Instance().Admit(nullptr, nullptr, slot, 0) != 1) return 0;
    int client = slot.socket.load();
    uint8_t first[mms::kBufferSize];
    std::size_t size = 0;
    if (!ReadCommand(*this, input, client, first, size)) return 0;

    std::string host;
    int port = 0;
    if (!mms::FindServer(mms::TextAt(first, size, mms::kHostTextOffset), host, port)) return 0;
    char detail[mms::kMaxHostLength + 32];
    std::snprintf(detail, sizeof detail, "Host:%s-Port:%d", host.c_str(), port);
    AccountManager::Instance().WriteRequestLog(slot, "", "MMS", detail);

    // Declared before the sockets so that it is rewritten after they are closed.
    MmsRecording recording;
    UniqueFd server = OpenTcpSocket();
    if (!server.Valid()) return 0;
    CascadeRoute route = gSettings.GetCascadeRoute(kRouteSocks);
    if (!ConnectUpstream(server.Get(), host.c_str(), port, &route)) return 0;
    if (!SendAll(server.Get(), reinterpret_cast<const char*>(first), static_cast<int>(size))) return 0;

    int number = TakeMmsFileNumber();
    if (gSettings.EnableRecord) recording.Open(number);
    MmsConnection connection{*this, slot, client, server.Get(), input, {}, {}, recording};
    if (!connection.CommandPhase(size)) return 0;
    if (!connection.ForwardTransportRequest(size)) return 0;
    connection.DataPhase();
    return 0;
}
