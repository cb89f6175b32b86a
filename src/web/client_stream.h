// Sends fetched or cached content to the client block by block: every block passes the account's
// content filter first, and the first block writes the request's log line (with the page title
// when titles are captured).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

class AccountManager;
class ListeningService;
struct JobSlot;

// Blocks handed to one Send are cut into pieces of at most this size for the filter.
inline constexpr std::size_t kStreamBlockSize = 16384;
inline constexpr std::size_t kMaxStreamPrefix = 4096;

class ClientStream {
  public:
    // protocol: the log's protocol word; logText: what the log line carries before the title.
    // countTraffic: whether each block is reported to the traffic hook (download direction).
    ClientStream(ListeningService& service, JobSlot& slot, int client, const char* protocol,
                 std::string logText, bool countTraffic);

    // False when the content filter blocked the block (its notice has been sent) or the
    // client is gone; the answer then ends.
    // prefix (a response head, at most kMaxStreamPrefix bytes) goes out in front of the first
    // piece, in the same send; the filter sees only data.
    bool Send(const char* data, std::size_t length, std::string_view prefix = {});
    // Sends protocol text (a response head) that no filter sees.
    bool SendHead(const std::string& head);
    // Writes the log line now when no block has written it yet (an answer without a body).
    void LogOnce(const char* block, std::size_t length);
    std::size_t Sent() const { return sent_; }

  private:
    bool SendPiece(const char* data, std::size_t length, std::string_view prefix);

    ListeningService& service_;
    JobSlot& slot_;
    AccountManager& accounts_;
    const int client_;
    const char* protocol_;
    std::string logText_;
    const bool countTraffic_;
    bool logged_ = false;
    std::size_t sent_ = 0;
    char buffer_[kMaxStreamPrefix + kStreamBlockSize + 1];
};
