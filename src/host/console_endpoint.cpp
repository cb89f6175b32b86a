// The console end of the channel.
#include "host/console_endpoint.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>

#include "host/channel_paths.h"
#include "platform/local_socket.h"
#include "platform/runtime_dir.h"

namespace {

// How long the engine has to close a refused events connection or the take-over connection.
constexpr int kSettleMs = 300;
constexpr int kTakeOverMs = 3000;

}  // namespace

bool RequestTakeOver(const std::string& dir) {
    UniqueFd fd(ConnectLocalSocket(ChannelPath(dir, kTakeOverName)));
    if (!fd.Valid()) return false;
    // The engine closes the connection once the old console is dropped.
    char byte;
    return WaitLocalSocket(fd.Get(), POLLIN, kTakeOverMs) == 1 && ReceiveSome(fd.Get(), &byte, 1) == 0;
}

bool ConsoleEndpoint::Open(const std::string& dir, ConsoleEvents* events) {
    Close();
    closing_.store(false);
    {
        // Another thread's request may replace the connection meanwhile: both under the lock.
        std::lock_guard<std::mutex> guard(requestLock_);
        dir_ = dir;
        c2s_.Reset(ConnectLocalSocket(ChannelPath(dir, kConsoleToEngineName)));
        if (!c2s_.Valid()) return false;
    }
    if (events == nullptr) return true;
    s2c_.Reset(ConnectLocalSocket(ChannelPath(dir, kEngineToConsoleName)));
    wake_.Reset(CreateWakeEvent());
    // An engine that already has a console closes the new one at once.
    if (!s2c_.Valid() || !wake_.Valid() || WaitLocalSocket(s2c_.Get(), POLLRDHUP, kSettleMs) != 0) {
        Close();
        return false;
    }
    events_ = events;
    reader_ = std::thread([this] { ReadEvents(); });
    return true;
}

void ConsoleEndpoint::Close() {
    closing_.store(true);
    if (wake_.Valid()) {
        SignalWakeEvent(wake_.Get());
    }
    if (reader_.joinable()) reader_.join();
    std::lock_guard<std::mutex> guard(requestLock_);
    c2s_.Reset();
    s2c_.Reset();
    wake_.Reset();
    events_ = nullptr;
}

int ConsoleEndpoint::Request(int command, const char* payload, int length, bool wantReply) {
    std::string message = EncodeRequest(
        command, std::string_view(payload ? payload : "", payload ? static_cast<std::size_t>(length) : 0));
    std::lock_guard<std::mutex> guard(requestLock_);
    if (!c2s_.Valid()) return 0;
    char answer[4];
    const bool ok = WriteExact(c2s_.Get(), message.data(), message.size(), kWriteTimeoutMs) &&
                    (!wantReply || ReadExact(c2s_.Get(), answer, sizeof answer, replyLimitMs_.load()));
    if (!ok) {
        ReplaceRequestConnectionLocked();
        return 0;
    }
    return wantReply ? GetInt32(answer) : 1;
}

void ConsoleEndpoint::ReplaceRequestConnectionLocked() {
    // The engine serves each request connection on its own, in order: the old one's late
    // answer goes to a closed socket, and the new one starts in step. An engine that is gone
    // refuses the new connection; the reader thread reports it and the console reconnects
    // through Open.
    c2s_.Reset();
    if (!closing_.load() && !dir_.empty()) c2s_.Reset(ConnectLocalSocket(ChannelPath(dir_, kConsoleToEngineName)));
}

bool ConsoleEndpoint::ReadList(int32_t command, std::size_t entrySize, std::string& entries, int32_t& count) {
    std::string message = EncodeRequest(command, {});
    std::lock_guard<std::mutex> guard(requestLock_);
    if (!c2s_.Valid()) return false;
    const int limit = replyLimitMs_.load();
    char head[4];
    bool ok = WriteExact(c2s_.Get(), message.data(), message.size(), kWriteTimeoutMs) &&
              ReadExact(c2s_.Get(), head, sizeof head, limit);
    if (ok) {
        count = GetInt32(head);
        ok = count >= 0 && count <= kMaxListEntries;
    }
    if (ok) {
        entries.resize(static_cast<std::size_t>(count) * entrySize);
        ok = entries.empty() || ReadExact(c2s_.Get(), entries.data(), entries.size(), limit);
    }
    if (!ok) ReplaceRequestConnectionLocked();
    return ok;
}

bool ConsoleEndpoint::RequestClientList(std::vector<uint32_t>& addresses, std::vector<int>& counts,
                                        std::vector<std::string>& names) {
    std::string entries;
    int32_t count = 0;
    if (!ReadList(kClientAddressList, kClientEntrySize, entries, count)) return false;
    for (int32_t i = 0; i < count; ++i) {
        ClientEntry e = DecodeClientEntry(entries.data() + static_cast<std::size_t>(i) * kClientEntrySize);
        addresses.push_back(e.address);
        counts.push_back(e.sessions);
        names.push_back(e.userName);
    }
    return true;
}

bool ConsoleEndpoint::RequestServiceList(std::vector<ServiceEntry>& services) {
    std::string entries;
    int32_t count = 0;
    if (!ReadList(kServiceStatus, kServiceEntrySize, entries, count)) return false;
    for (int32_t i = 0; i < count; ++i)
        services.push_back(
            DecodeServiceEntry(entries.data() + static_cast<std::size_t>(i) * kServiceEntrySize));
    return true;
}

// The engine's requests, answered in order. Replies are written without the request lock:
// this socket carries requests in one direction only.
void ConsoleEndpoint::ReadEvents() {
    const int fd = s2c_.Get();
    MessageReader reader;
    char buffer[4096];
    while (!closing_.load()) {
        int ready = WaitLocalSocket(fd, POLLIN, 1000, wake_.Get());
        if (ready == 0) continue;
        if (ready < 0) break;
        long n = ReceiveSome(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EAGAIN) continue;
        if (n <= 0) break;
        bool failed = false;
        for (std::size_t used = 0; used < static_cast<std::size_t>(n) && !failed;) {
            used += reader.Feed(buffer + used, static_cast<std::size_t>(n) - used);
            std::optional<ChannelMessage> m = reader.Next();
            if (!m) continue;
            if (m->command == kLogLine) {
                events_->OnLogLine(FieldString(m->payload));
            } else if (m->command == kReloadAccounts) {
                events_->OnReloadAccounts();
            } else if (m->command == kShowMessage) {
                std::string_view p(m->payload);
                int answer = events_->OnShowMessage(FieldString(p.substr(0, kLineField)),
                                                    FieldString(p.substr(kLineField)));
                std::string reply;
                PutInt32(reply, answer);
                failed = !WriteExact(fd, reply.data(), reply.size(), kWriteTimeoutMs);
            }
        }
        if (failed) break;
    }
    if (!closing_.load()) events_->OnEngineGone();
}

std::string FindEngineDirectory() {
    for (const std::string& dir : {RuntimeDirectory(), SystemRuntimeDirectory()}) {
        UniqueFd probe(ConnectLocalSocket(ChannelPath(dir, kConsoleToEngineName)));
        // An engine this user may not reach is still the engine: the caller reports the denial.
        if (probe.Valid() || errno == EACCES || errno == EPERM) return dir;
    }
    return {};
}
