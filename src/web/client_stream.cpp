// Block-wise sending of fetched and cached content to the client.
#include "web/client_stream.h"

#include <algorithm>
#include <cstring>

#include "accounts/account_manager.h"
#include "config/settings.h"
#include "runtime/listening_service.h"
#include "runtime/traffic_hook.h"
#include "web/http_request.h"

// Delivers one answer's content through a single reusable buffer. Send cuts the data into pieces,
// and SendPiece filters, sends, counts and logs each in that order, stopping at the first failure.
// Once Send has returned false, the caller should end the answer.
ClientStream::ClientStream(ListeningService& service, JobSlot& slot, int client, const char* protocol,
                           std::string logText, bool countTraffic)
    : service_(service),
      slot_(slot),
      accounts_(AccountManager::Instance()),
      client_(client),
      protocol_(protocol),
      logText_(std::move(logText)),
      countTraffic_(countTraffic) {}

bool ClientStream::Send(const char* data, std::size_t length, std::string_view prefix) {
    // A longer prefix would overrun its share of buffer_, so it goes out alone beforehand.
    if (prefix.size() > kMaxStreamPrefix) {
        if (!SendHead(std::string(prefix))) return false;
        prefix = {};
    }
    if (length == 0) return prefix.empty() || SendHead(std::string(prefix));
    while (length > 0) {
        // For example, 40000 bytes go out as 16384, 16384 and 7232; only the first carries the
        // prefix.
        std::size_t piece = std::min(length, kStreamBlockSize);
        if (!SendPiece(data, piece, prefix)) return false;
        prefix = {};
        data += piece;
        length -= piece;
    }
    return true;
}

bool ClientStream::SendPiece(const char* data, std::size_t length, std::string_view prefix) {
    // The filter reads a NUL-terminated text, so the block is copied behind a terminator.
    char* block = buffer_ + prefix.size();
    if (!prefix.empty()) std::memcpy(buffer_, prefix.data(), prefix.size());
    std::memcpy(block, data, length);
    block[length] = '\0';
    // Runs before the send, while the prefix is still only in the buffer, so a blocked first piece
    // puts neither on the wire.
    if (accounts_.CheckContentFilter(slot_, block)) return false;
    if (!service_.SendAll(client_, buffer_, static_cast<int>(prefix.size() + length))) return false;
    // Counts content only, without the prefix, and only after a successful send.
    sent_ += length;
    if (countTraffic_) ReportTraffic(slot_, static_cast<int>(length), 1);
    LogOnce(block, length);
    return true;
}

bool ClientStream::SendHead(const std::string& head) {
    return service_.SendAll(client_, head.data(), static_cast<int>(head.size())) != 0;
}

void ClientStream::LogOnce(const char* block, std::size_t length) {
    if (logged_) return;
    // Set before writing, so later blocks add no second line and only the first block can supply a
    // title.
    logged_ = true;
    std::string text = logText_;
    if (gSettings.SaveWebTitleEx && block != nullptr) {
        char title[kHttpLineBufferSize];
        if (CaptureTitle(block, length, title, sizeof title)) text.append(title);
    }
    accounts_.WriteRequestLog(slot_, "", protocol_, text.c_str());
}
