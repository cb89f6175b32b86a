// The POP3 relay of the spam-checking mode: lines pass one at a time; in each retrieved message
// the received lines are collected up to its Subject line, which is tagged when a relay they name
// is on a block list and is followed by the result header line.
#include <poll.h>

#include <cerrno>
#include <string>
#include <utility>
#include <vector>

#include "mail/block_list_answers.h"
#include "mail/block_list_check.h"
#include "mail/mail_texts.h"
#include "mail/pop3_answers.h"
#include "mail/pop3_service.h"
#include "mail/server_link.h"
#include "runtime/socket_primitives.h"
#include "runtime/traffic_hook.h"

namespace {

constexpr int kLineBufferSize = 4097;
constexpr int kWaitStepMs = 1000;
constexpr short kReadable = POLLIN | POLLHUP | POLLERR;
// Commands a client may send ahead of the server's answers. Past this the client is not read
// until answers come: the tracker keeps one entry per unanswered command, and a server that
// reads but never answers must not let a client grow it without end.
constexpr std::size_t kMaxUnansweredCommands = 1000;

bool Readable(const pollfd& entry) { return (entry.revents & kReadable) != 0; }

}  // namespace

// What the relay keeps about the server's side between lines.
struct Pop3Service::ScanState {
    Pop3AnswerTracker answers;
    std::vector<std::string> received;
    bool atLineStart = true;
    // The result header line, held back while the pieces of a long Subject line pass.
    std::string pendingHeader;
};

void Pop3Service::SpamCheckingRelay(JobSlot& slot, ServerLink& link) {
    int client = slot.socket.load();
    ScanState scan;
    scan.answers.Expect(Pop3Answer::kSingle);  // the answer to the USER line sent at login
    char line[kLineBufferSize];
    int64_t lastTraffic = MonotonicMs();
    while (slot.Alive() && IsRunning()) {
        // Lines already buffered from the server are served without waiting.
        bool buffered = link.HasBufferedInput();
        bool hearClient = scan.answers.Unanswered() < kMaxUnansweredCommands;
        // poll passes over an entry of -1: the socket that is not to be heard this pass.
        pollfd sockets[2] = {{hearClient ? client : -1, POLLIN, 0}, {buffered ? -1 : link.Fd(), POLLIN, 0}};
        int n = ::poll(sockets, 2, buffered ? 0 : kWaitStepMs);
        if (n < 0 && errno != EINTR) return;
        bool serverReady = buffered || (n > 0 && Readable(sockets[1]));
        bool clientReady = n > 0 && Readable(sockets[0]);
        if (!serverReady && !clientReady) {
            if (IdleExpired(lastTraffic)) return;
            continue;
        }
        lastTraffic = MonotonicMs();
        if (serverReady && !PassServerLine(slot, link, scan)) return;
        if (clientReady) {
            int length = sizeof line;
            if (!ReadLine(client, line, length)) return;
            if (!link.Send(line, length)) return;
            ReportTraffic(slot, length, 0);
            scan.answers.CommandSent(std::string_view(line, static_cast<std::size_t>(length)));
        }
    }
}

bool Pop3Service::PassServerLine(JobSlot& slot, ServerLink& link, ScanState& scan) {
    int client = slot.socket.load();
    auto send = [&](const std::string& text) {
        return SendAll(client, text.data(), static_cast<int>(text.size())) != 0;
    };
    std::string line;
    bool complete = true;
    if (!link.ReadLine(line, &complete)) return false;
    bool lineStart = scan.atLineStart;
    scan.atLineStart = complete;

    Pop3LineRole role = scan.answers.Next(line, lineStart);
    if (role == Pop3LineRole::kStatus || role == Pop3LineRole::kHeaderEnd) scan.received.clear();
    if (role == Pop3LineRole::kHeader) {
        HeaderLine kind = ClassifyHeaderLine(line);
        if (kind == HeaderLine::kReceived && scan.received.size() < kMaxReceivedLines)
            scan.received.push_back(line);
        if (kind == HeaderLine::kSubject) {
            std::string result;
            DnsBlockListResolver resolver(ConfiguredBlockListServer(),
                                          [&] { return slot.Alive() && IsRunning(); });
            bool listed = CheckBlockLists(scan.received, ConfiguredBlockListZones(), resolver, result);
            scan.answers.HeadersDone();
            scan.received.clear();
            scan.pendingHeader = std::string(kSpamHeaderName) + result + "\r\n";
            // The tagged line replaces the server's and is not counted as its traffic.
            if (listed) {
                if (!send(TaggedSubject(line))) return false;
            } else {
                ReportTraffic(slot, static_cast<int>(line.size()), 1);
                if (!send(line)) return false;
            }
            return !complete || send(std::exchange(scan.pendingHeader, std::string()));
        }
    }
    ReportTraffic(slot, static_cast<int>(line.size()), 1);
    if (!send(line)) return false;
    // The last piece of a long Subject line is followed by the header line held back.
    if (complete && !scan.pendingHeader.empty())
        return send(std::exchange(scan.pendingHeader, std::string()));
    return true;
}
