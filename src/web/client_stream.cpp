// Block-wise sending of fetched and cached content to the client.
#include "web/client_stream.h"

#include <algorithm>
#include <cstring>

#include "accounts/account_manager.h"
#include "config/settings.h"
#include "runtime/listening_service.h"
#include "runtime/traffic_hook.h"
#include "web/http_request.h"

ClientStream::ClientStream(ListeningService& service, JobSlot& slot, int client, const char* protocol,
                           std::string logText, bool countTraffic)
    : service_(service),
      slot_(slot),
      accounts_(AccountManager::Instance()),
      client_(client),
      protocol_(protocol),
      logText_(std::move(logText)),
      countTraffic_(countTraffic) {}

bool ClientStream::Send(const char* data, std::size_t length) {
    while (length > 0) {
        std::size_t piece = std::min(length, kStreamBlockSize);
        if (!SendPiece(data, piece)) return false;
        data += piece;
        length -= piece;
    }
    return true;
}

bool ClientStream::SendPiece(const char* data, std::size_t length) {
    // The filter reads a NUL-terminated text, so the block is copied behind a terminator.
    std::memcpy(buffer_, data, length);
    buffer_[length] = '\0';
    if (accounts_.CheckContentFilter(slot_, buffer_)) return false;
    if (!service_.SendAll(client_, buffer_, static_cast<int>(length))) return false;
    sent_ += length;
    if (countTraffic_) ReportTraffic(slot_, static_cast<int>(length), 1);
    LogOnce(buffer_, length);
    return true;
}

bool ClientStream::SendHead(const std::string& head) {
    return service_.SendAll(client_, head.data(), static_cast<int>(head.size())) != 0;
}

void ClientStream::LogOnce(const char* block, std::size_t length) {
    if (logged_) return;
    logged_ = true;
    std::string text = logText_;
    if (gSettings.SaveWebTitleEx && block != nullptr) {
        char title[kHttpLineBufferSize];
        if (CaptureTitle(block, length, title, sizeof title)) text.append(title);
    }
    accounts_.WriteRequestLog(slot_, "", protocol_, text.c_str());
}
