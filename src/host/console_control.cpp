// The console's control socket.
#include "host/console_control.h"

#include <poll.h>
#include <unistd.h>

#include "host/channel_messages.h"
#include "host/channel_paths.h"
#include "host/console_ui.h"
#include "platform/local_socket.h"

namespace {

// Receives one 4-byte number per connection on a local socket and turns it into a call on the user
// interface, made on the control thread. Open makes the listener and the wake event before it
// starts Serve, which uses both until it ends; Close therefore signals, joins, and only then
// releases them. SendConsoleControl is the sending side and gets no answer.
constexpr int kControlWaitMs = 1000;

}  // namespace

bool ConsoleControl::Open(const std::string& dir, ConsoleUi& ui) {
    path_ = ChannelPath(dir, kConsoleControlName);
    listener_.Reset(ListenLocalSocket(path_, 0600, static_cast<gid_t>(-1)));
    wake_.Reset(CreateWakeEvent());
    if (!listener_.Valid() || !wake_.Valid()) return false;
    // Set before the thread starts, because Serve uses it without a check.
    ui_ = &ui;
    thread_ = std::thread([this] { Serve(); });
    return true;
}

void ConsoleControl::Close() {
    // Makes Close harmless after a failed Open and when the destructor calls it again.
    if (!thread_.joinable()) return;
    SignalWakeEvent(wake_.Get());
    thread_.join();
    ::unlink(path_.c_str());
    listener_.Reset();
    wake_.Reset();
}

void ConsoleControl::Serve() {
    for (;;) {
        // Only a negative result ends the thread; a timeout goes round the loop again through the
        // failed accept.
        if (WaitLocalSocket(listener_.Get(), POLLIN, kControlWaitMs, wake_.Get()) < 0) return;
        UniqueFd fd(AcceptLocalSocket(listener_.Get()));
        if (!fd.Valid()) continue;
        PeerCredentials peer;
        if (!ReadPeerCredentials(fd.Get(), peer) || !PeerMayConnect(peer, static_cast<gid_t>(-1))) continue;
        char raw[4];
        if (!ReadExact(fd.Get(), raw, sizeof raw, kPartialMessageMs, wake_.Get())) continue;
        switch (GetInt32(raw)) {
            case kControlEnd:
                ui_->RequestClose();
                break;
            case kControlReload:
                ui_->OnReloadRequest();
                break;
            case kControlReset:
                ui_->OnResetRequest();
                break;
            default:
                break;
        }
    }
}

bool SendConsoleControl(const std::string& dir, int message) {
    UniqueFd fd(ConnectLocalSocket(ChannelPath(dir, kConsoleControlName)));
    if (!fd.Valid()) return false;
    std::string raw;
    PutInt32(raw, message);
    // True means that the bytes were written, not that the console has acted on them.
    return WriteExact(fd.Get(), raw.data(), raw.size(), kWriteTimeoutMs);
}
