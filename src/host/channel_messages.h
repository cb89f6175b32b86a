// The console-engine message format: an 8-byte header (command, payload length; 32-bit
// little-endian) followed by the command's fixed-size payload. Pure: no I/O, so that the
// reader can be unit-tested and fuzzed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

enum ChannelCommand : int32_t {
    kEngineStart = 2,
    kEngineStop = 3,
    kEngineReapply = 4,
    kReloadAccounts = 5,
    kReloadSettings = 6,
    kLogLine = 7,
    kTrafficDelta = 9,
    kUserSessionCount = 10,
    kSessionCount = 11,
    kOnlineUserCount = 12,
    kClientAddressList = 13,
    kShowMessage = 14,
    kUserReceived = 16,
    kUserSent = 17,
    kUserTotal = 18,
    // Additions of this program for the command-line console; an engine that does not know
    // them ignores them as it ignores every unknown code.
    kServiceStatus = 19,
    kKillClient = 20,
    // The console's monitor: today's traffic file written afresh (no reply; a query sent after
    // it is answered once the file is written), and a message queued for a client machine.
    kSaveTrafficFile = 21,
    kSendClientMessage = 22,
};

inline constexpr std::size_t kHeaderSize = 8;
inline constexpr std::size_t kUserNameField = 257;
inline constexpr std::size_t kLineField = 1025;
inline constexpr std::size_t kServiceNameField = 32;
// SendClientMessage: the recipient (address, machine or account name), then the message.
inline constexpr std::size_t kRecipientField = kUserNameField;
inline constexpr std::size_t kClientMessageField = kLineField;
// Upper bound of a ClientAddressList or ServiceStatus reply that a reader accepts.
inline constexpr int32_t kMaxListEntries = 1503;

// The fixed payload size of a command; 0 for commands without payload and for unknown codes.
std::size_t PayloadSize(int32_t command);
// Whether the receiver answers the command with a 4-byte integer (ClientAddressList and
// ServiceStatus answer with a list instead).
bool HasIntReply(int32_t command);

struct ChannelMessage {
    int32_t command = 0;
    int32_t declaredLength = 0;  // as sent; not used to frame the message
    std::string payload;         // PayloadSize(command) bytes
};

// Incremental reader: Feed bytes as they arrive, take complete messages with Next.
class MessageReader {
  public:
    // Consumes up to length bytes and returns how many it took; it stops after one complete
    // message, so that the caller can answer it before reading on.
    std::size_t Feed(const char* data, std::size_t length);
    // The message completed by the last Feed, once.
    std::optional<ChannelMessage> Next();
    // True while a message has been started but not finished.
    bool InMessage() const { return headerHave_ > 0; }
    // Bytes still needed to finish the current message (8 before a header has begun).
    std::size_t Missing() const;

  private:
    char header_[kHeaderSize] = {};
    std::size_t headerHave_ = 0;
    ChannelMessage current_;
    std::size_t payloadWant_ = 0;
    std::optional<ChannelMessage> done_;
};

// --- writers ---
void PutInt32(std::string& out, int32_t value);
int32_t GetInt32(const char* data);
// Header and payload of one request; payload is cut or zero-filled to the command's size.
std::string EncodeRequest(int32_t command, std::string_view payload);
// A NUL-terminated text field of size bytes, cut to size - 1 characters.
std::string TextField(std::string_view text, std::size_t size);
// The text of a received field: up to its first NUL, never past its last byte.
std::string FieldString(std::string_view field);

struct ClientEntry {
    uint32_t address = 0;  // IPv4, network byte order as stored
    int32_t sessions = 0;
    std::string userName;
};
std::string EncodeClientList(const std::vector<ClientEntry>& entries);

struct ServiceEntry {
    std::string name;
    int32_t port = 0;
    int32_t running = 0;
};
std::string EncodeServiceList(const std::vector<ServiceEntry>& entries);

// Readers of the two list replies: the size of one entry and how to decode it.
inline constexpr std::size_t kClientEntrySize = 8 + kUserNameField;
inline constexpr std::size_t kServiceEntrySize = kServiceNameField + 8;
ClientEntry DecodeClientEntry(const char* data);
ServiceEntry DecodeServiceEntry(const char* data);

// The two fields of SendClientMessage.
std::string EncodeClientMessage(std::string_view recipient, std::string_view text);

// The two fields of ShowMessage.
std::string EncodeShowMessage(std::string_view caption, std::string_view text);
