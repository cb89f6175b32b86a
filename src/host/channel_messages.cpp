// Readers and writers of the console-engine messages.
#include "host/channel_messages.h"

#include <algorithm>
#include <cstring>

// Turns the console-engine messages into bytes and back. A message's payload size follows from its
// command alone: EncodeRequest cuts or fills to PayloadSize, and MessageReader collects that same
// number, so both ends must agree on this table. Feed parks one finished message in done_ until
// Next takes it. The list replies do not pass through the reader: they are a count followed by
// fixed-size entries, and each encoder must keep the field order of its decoder.
std::size_t PayloadSize(int32_t command) {
    switch (command) {
        case kLogLine:
            return kLineField;
        case kShowMessage:
            return 2 * kLineField;
        case kTrafficDelta:
        case kUserSessionCount:
        case kUserReceived:
        case kUserSent:
        case kUserTotal:
            return kUserNameField;
        case kKillClient:
            return 4;
        case kSendClientMessage:
            return kRecipientField + kClientMessageField;
        default:
            return 0;
    }
}

bool HasIntReply(int32_t command) {
    switch (command) {
        case kTrafficDelta:
        case kUserSessionCount:
        case kSessionCount:
        case kOnlineUserCount:
        case kShowMessage:
        case kUserReceived:
        case kUserSent:
        case kUserTotal:
        case kKillClient:
            return true;
        default:
            return false;
    }
}

void PutInt32(std::string& out, int32_t value) {
    // Shifting an unsigned value gives the same bytes for negative numbers and on any host: 1226
    // is 0x4CA and goes out as CA 04 00 00.
    auto u = static_cast<uint32_t>(value);
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((u >> (8 * i)) & 0xff));
}

int32_t GetInt32(const char* data) {
    uint32_t u = 0;
    // Without the cast to unsigned char, a byte of 0x80 or more could be sign-extended and
    // overwrite the higher bytes with ones.
    for (int i = 3; i >= 0; --i) u = (u << 8) | static_cast<unsigned char>(data[i]);
    return static_cast<int32_t>(u);
}

std::size_t MessageReader::Feed(const char* data, std::size_t length) {
    std::size_t used = 0;
    // A finished message blocks the reader until Next has taken it, so a caller must alternate the
    // two calls.
    if (done_) return 0;
    if (headerHave_ < kHeaderSize) {
        std::size_t take = std::min(length, kHeaderSize - headerHave_);
        std::memcpy(header_ + headerHave_, data, take);
        headerHave_ += take;
        used += take;
        // The header may arrive in pieces; nothing is decoded before all 8 bytes are there.
        if (headerHave_ < kHeaderSize) return used;
        current_ = ChannelMessage{};
        current_.command = GetInt32(header_);
        current_.declaredLength = GetInt32(header_ + 4);
        // The command decides the size, not the declared length. An unknown code wants 0 bytes, so
        // whatever follows its header is read as the next header.
        payloadWant_ = PayloadSize(current_.command);
        current_.payload.reserve(payloadWant_);
    }
    // This is 0 for a command without payload, which then completes in the same call as its
    // header.
    std::size_t take = std::min(length - used, payloadWant_ - current_.payload.size());
    current_.payload.append(data + used, take);
    used += take;
    if (current_.payload.size() == payloadWant_) {
        done_ = std::move(current_);
        // Ends the message: InMessage turns false and Missing asks for 8 bytes again.
        headerHave_ = 0;
        payloadWant_ = 0;
    }
    return used;
}

std::optional<ChannelMessage> MessageReader::Next() {
    std::optional<ChannelMessage> out = std::move(done_);
    // A moved-from optional still holds a value; without the reset Feed would go on refusing
    // bytes.
    done_.reset();
    return out;
}

std::size_t MessageReader::Missing() const {
    if (headerHave_ < kHeaderSize) return kHeaderSize - headerHave_;
    return payloadWant_ - current_.payload.size();
}

std::string TextField(std::string_view text, std::size_t size) {
    std::string field(size, '\0');
    // The last byte stays NUL, so size must be at least 1. A name of 300 characters in a 257-byte
    // field keeps 256.
    std::size_t n = std::min(text.size(), size - 1);
    std::memcpy(field.data(), text.data(), n);
    return field;
}

std::string FieldString(std::string_view field) {
    std::size_t end = field.find('\0');
    // A field without a NUL gives up its last byte, so 257 full bytes yield 256 characters, the
    // most TextField would have stored.
    if (end == std::string_view::npos) end = field.empty() ? 0 : field.size() - 1;
    return std::string(field.substr(0, end));
}

std::string EncodeRequest(int32_t command, std::string_view payload) {
    std::size_t size = PayloadSize(command);
    std::string out;
    out.reserve(kHeaderSize + size);
    PutInt32(out, command);
    PutInt32(out, static_cast<int32_t>(size));
    std::string body(payload.substr(0, size));
    body.resize(size, '\0');
    out += body;
    return out;
}

std::string EncodeClientList(const std::vector<ClientEntry>& entries) {
    std::string out;
    PutInt32(out, static_cast<int32_t>(entries.size()));
    for (const ClientEntry& e : entries) {
        char raw[4];
        std::memcpy(raw, &e.address, 4);  // stored bytes as they are
        out.append(raw, 4);
        PutInt32(out, e.sessions);
        out += TextField(e.userName, kUserNameField);
    }
    return out;
}

// The length is not checked here: data must have kClientEntrySize (265) readable bytes.
ClientEntry DecodeClientEntry(const char* data) {
    ClientEntry e;
    std::memcpy(&e.address, data, 4);
    e.sessions = GetInt32(data + 4);
    e.userName = FieldString(std::string_view(data + 8, kUserNameField));
    return e;
}

std::string EncodeServiceList(const std::vector<ServiceEntry>& entries) {
    std::string out;
    PutInt32(out, static_cast<int32_t>(entries.size()));
    for (const ServiceEntry& e : entries) {
        out += TextField(e.name, kServiceNameField);
        PutInt32(out, e.port);
        PutInt32(out, e.running);
    }
    return out;
}

// An entry takes 40 bytes: the name at 0, the port at 32, the running value at 36.
ServiceEntry DecodeServiceEntry(const char* data) {
    ServiceEntry e;
    e.name = FieldString(std::string_view(data, kServiceNameField));
    e.port = GetInt32(data + kServiceNameField);
    e.running = GetInt32(data + kServiceNameField + 4);
    return e;
}

std::string EncodeShowMessage(std::string_view caption, std::string_view text) {
    // Makes 2050 bytes with the text at offset 1025, where the console's ReadEvents splits them.
    return TextField(caption, kLineField) + TextField(text, kLineField);
}

std::string EncodeClientMessage(std::string_view recipient, std::string_view text) {
    return TextField(recipient, kRecipientField) + TextField(text, kClientMessageField);
}
