// The POP3 relay of the spam-checking mode: lines pass one at a time, and after each RETR the
// message's headers are scanned until its Subject line, which is tagged when a relay named in
// the received lines is on a block list, followed by the result header line.
#include <poll.h>
#include <strings.h>

#include <cerrno>
#include <string>
#include <vector>

#include "mail/block_list_answers.h"
#include "mail/block_list_check.h"
#include "mail/mail_texts.h"
#include "mail/pop3_service.h"
#include "mail/server_link.h"
#include "runtime/socket_primitives.h"
#include "runtime/traffic_hook.h"

namespace {

constexpr int kLineBufferSize = 4097;
constexpr int kWaitStepMs = 1000;
constexpr short kReadable = POLLIN | POLLHUP | POLLERR;

bool Readable(const pollfd& entry) { return (entry.revents & kReadable) != 0; }

bool IsEndOfAnswer(const std::string& line) { return line == ".\r\n" || line == ".\n"; }

}  // namespace

void Pop3Service::SpamCheckingRelay(JobSlot& slot, ServerLink& link) {
    int client = slot.socket.load();
    char line[kLineBufferSize];
    std::string serverLine;
    int64_t lastTraffic = MonotonicMs();
    while (slot.Alive() && IsRunning()) {
        // Lines already buffered from the server are served without waiting.
        bool buffered = link.HasBufferedInput();
        pollfd sockets[2] = {{client, POLLIN, 0}, {link.Fd(), POLLIN, 0}};
        int n = ::poll(sockets, buffered ? 1 : 2, buffered ? 0 : kWaitStepMs);
        if (n < 0 && errno != EINTR) return;
        bool serverReady = buffered || (n > 0 && Readable(sockets[1]));
        bool clientReady = n > 0 && Readable(sockets[0]);
        if (!serverReady && !clientReady) {
            if (IdleExpired(lastTraffic)) return;
            continue;
        }
        lastTraffic = MonotonicMs();
        if (serverReady) {
            if (!link.ReadLine(serverLine)) return;
            ReportTraffic(slot, static_cast<int>(serverLine.size()), 1);
            if (!SendAll(client, serverLine.data(), static_cast<int>(serverLine.size()))) return;
        }
        if (clientReady) {
            int length = sizeof line;
            if (!ReadLine(client, line, length)) return;
            if (!link.Send(line, length)) return;
            ReportTraffic(slot, length, 0);
            if (strncasecmp(line, "RETR", 4) == 0 && !ScanMessageHeaders(slot, link)) return;
        }
    }
}

bool Pop3Service::ScanMessageHeaders(JobSlot& slot, ServerLink& link) {
    int client = slot.socket.load();
    auto pass = [&](const std::string& text) {
        ReportTraffic(slot, static_cast<int>(text.size()), 1);
        return SendAll(client, text.data(), static_cast<int>(text.size())) != 0;
    };
    std::vector<std::string> received;
    std::string line;
    // The status line comes first: only "+OK" opens a message; an error answer has no headers,
    // and scanning on would take the answers to later commands for them.
    if (!link.ReadLine(line) || !pass(line)) return false;
    if (strncasecmp(line.c_str(), "+OK", 3) != 0) return true;

    bool atLineStart = true;
    while (slot.Alive() && IsRunning()) {
        bool complete = true;
        if (!link.ReadLine(line, &complete)) return false;
        HeaderLine kind = atLineStart ? ClassifyHeaderLine(line) : HeaderLine::kOther;
        bool lineStart = atLineStart;
        atLineStart = complete;
        if (kind == HeaderLine::kSubject) {
            std::string result;
            DnsBlockListResolver resolver(ConfiguredBlockListServer(),
                                          [&] { return slot.Alive() && IsRunning(); });
            bool listed = CheckBlockLists(received, ConfiguredBlockListZones(), resolver, result);
            if (listed) {
                std::string tagged = TaggedSubject(line);
                if (!SendAll(client, tagged.data(), static_cast<int>(tagged.size()))) return false;
            } else if (!pass(line)) {
                return false;
            }
            // A subject longer than a line buffer is passed on whole before the header line.
            while (!complete) {
                if (!link.ReadLine(line, &complete) || !pass(line)) return false;
            }
            std::string header = std::string(kSpamHeaderName) + result + "\r\n";
            return SendAll(client, header.data(), static_cast<int>(header.size())) != 0;
        }
        if (kind == HeaderLine::kReceived && received.size() < kMaxReceivedLines) received.push_back(line);
        if (!pass(line)) return false;
        // The blank line ends the headers; the end of the answer ends a message without a body.
        if (kind == HeaderLine::kEnd || (lineStart && IsEndOfAnswer(line))) return true;
    }
    return false;
}
