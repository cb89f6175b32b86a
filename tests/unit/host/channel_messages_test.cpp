// The console-engine message reader and writers.
#include "host/channel_messages.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Feeds the bytes one at a time, as the slowest peer would send them.
std::vector<ChannelMessage> ReadByteByByte(const std::string& bytes) {
    // One reader lives across the whole input, so a header or payload split over many calls has to
    // be kept between them.
    MessageReader reader;
    std::vector<ChannelMessage> out;
    for (char c : bytes) {
        // A result of 1 means the byte was taken. Feed takes nothing while a finished message
        // waits, so Next must be tried after every byte or the following one would be refused.
        EXPECT_EQ(reader.Feed(&c, 1), 1u);
        if (auto m = reader.Next()) out.push_back(*m);
    }
    // The input must end exactly on a message boundary; a wrong payload size for any command would
    // leave the reader part way through a message here.
    EXPECT_FALSE(reader.InMessage());
    return out;
}

// Builds the eight bytes that precede a payload: command first, then declared length. The length
// is written as given and not checked against the command, which lets a test send a false one.
std::string Header(int32_t command, int32_t length) {
    std::string out;
    PutInt32(out, command);
    PutInt32(out, length);
    return out;
}

// One row of the protocol table: the payload bytes that follow the header, and whether the sender
// waits for an integer in return.
struct SizeCase {
    int32_t command;
    std::size_t payload;
    bool intReply;
};

TEST(ChannelMessages, EachCommandHasItsFixedPayloadAndReply) {
    const SizeCase cases[] = {
        {kEngineStart, 0, false},
        {kEngineStop, 0, false},
        {kEngineReapply, 0, false},
        {kReloadAccounts, 0, false},
        {kReloadSettings, 0, false},
        {kLogLine, 1025, false},
        {kTrafficDelta, 257, true},
        {kUserSessionCount, 257, true},
        {kSessionCount, 0, true},
        {kOnlineUserCount, 0, true},
        {kClientAddressList, 0, false},
        {kShowMessage, 2050, true},
        {kUserReceived, 257, true},
        {kUserSent, 257, true},
        {kUserTotal, 257, true},
        {kServiceStatus, 0, false},
        {kKillClient, 4, true},
        {kSaveTrafficFile, 0, false},
        {kSendClientMessage, 257 + 1025, false},
        {8, 0, false},
        {15, 0, false},
        {0, 0, false},
        {-1, 0, false},
        {1 << 30, 0, false},
    };
    // The last five rows are numbers with no named command, including zero, a negative and a very
    // large one. They give no payload and no integer reply, so such a message is framed as a bare
    // header.
    for (const SizeCase& c : cases) {
        EXPECT_EQ(PayloadSize(c.command), c.payload) << c.command;
        EXPECT_EQ(HasIntReply(c.command), c.intReply) << c.command;
    }
}

TEST(ChannelMessages, ReaderFramesByCommandNotByLengthField) {
    // The declared lengths lie (0, 2^31-1, negative, too small); the reader still takes the
    // command's fixed payload and stays in step for the next message.
    std::string name = TextField("alice", kUserNameField);
    // Four messages run together without separators. If the reader trusted the first length of 0,
    // the 257 name bytes would be read as further headers. The lowest 32-bit value is written as a
    // subtraction because its positive counterpart does not fit an int.
    std::string bytes = Header(kUserSessionCount, 0) + name + Header(kSessionCount, 0x7fffffff) +
                        Header(99, -2147483647 - 1) + Header(kLogLine, 3) + TextField("line", kLineField);
    std::vector<ChannelMessage> got = ReadByteByByte(bytes);
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(got[0].command, kUserSessionCount);
    // The declared length is still handed on as received, although it plays no part in the
    // framing.
    EXPECT_EQ(got[0].declaredLength, 0);
    EXPECT_EQ(FieldString(got[0].payload), "alice");
    EXPECT_EQ(got[1].command, kSessionCount);
    EXPECT_TRUE(got[1].payload.empty());
    EXPECT_EQ(got[2].command, 99);
    EXPECT_TRUE(got[2].payload.empty());
    EXPECT_EQ(FieldString(got[3].payload), "line");
}

TEST(ChannelMessages, FeedStopsAfterEachMessageSoTheCallerCanAnswer) {
    std::string bytes = Header(kSessionCount, 0) + Header(kOnlineUserCount, 0);
    MessageReader reader;
    // Sixteen bytes are offered but only the first header is taken, since this command has no
    // payload and is complete after 8. The caller must offer the rest again from the returned
    // offset.
    EXPECT_EQ(reader.Feed(bytes.data(), bytes.size()), 8u);
    EXPECT_EQ(reader.Feed(bytes.data() + 8, 8), 0u) << "nothing more until the message is taken";
    EXPECT_EQ(reader.Next()->command, kSessionCount);
    EXPECT_EQ(reader.Feed(bytes.data() + 8, 8), 8u);
    EXPECT_EQ(reader.Next()->command, kOnlineUserCount);
    EXPECT_FALSE(reader.Next());
}

TEST(ChannelMessages, HalfAMessageIsReportedAsStarted) {
    // The full message is 8 + 257 = 265 bytes and 108 are supplied, so 157 are missing.
    std::string bytes = Header(kTrafficDelta, 257) + std::string(100, 'x');
    MessageReader reader;
    reader.Feed(bytes.data(), bytes.size());
    EXPECT_TRUE(reader.InMessage());
    EXPECT_EQ(reader.Missing(), 157u);
    EXPECT_FALSE(reader.Next());
}

TEST(ChannelMessages, TextFieldsAreCutAndAlwaysTerminated) {
    std::string longText(5000, 'a');
    std::string field = TextField(longText, kLineField);
    ASSERT_EQ(field.size(), kLineField);
    EXPECT_EQ(field.back(), '\0');
    // The field has 1025 bytes and the last is kept for the terminator, which leaves 1024 for
    // text.
    EXPECT_EQ(FieldString(field).size(), 1024u);
    // A received field without any NUL ends at its last byte.
    EXPECT_EQ(FieldString(std::string(257, 'b')).size(), 256u);
    // Both texts have a fixed 1025-byte field, so the second starts at the same offset however
    // long the first one was. An overlong first text is cut and does not run into it.
    std::string show = EncodeShowMessage(longText, "body");
    ASSERT_EQ(show.size(), 2 * kLineField);
    EXPECT_EQ(FieldString(show.substr(0, kLineField)).size(), 1024u);
    EXPECT_EQ(FieldString(show.substr(kLineField)), "body");
}

TEST(ChannelMessages, RequestIsHeaderWithLittleEndianFieldsAndPaddedPayload) {
    std::string request = EncodeRequest(kTrafficDelta, "bob");
    ASSERT_EQ(request.size(), 8 + kUserNameField);
    // The length field carries the padded payload size, not the three letters: 257 is 0x0101,
    // hence the bytes 01 01 00 00. The explicit count of 8 is needed because the literal contains
    // NULs.
    EXPECT_EQ(request.substr(0, 8), std::string("\x09\0\0\0\x01\x01\0\0", 8));
    EXPECT_EQ(FieldString(request.substr(8)), "bob");
    // A command without payload drops the text passed to it and declares length 0.
    EXPECT_EQ(EncodeRequest(kEngineStart, "ignored"), std::string("\x02\0\0\0\0\0\0\0", 8));
}

TEST(ChannelMessages, ListsRoundTrip) {
    // The second name is longer than its field on purpose: of 300 characters 256 come back, and
    // the entry keeps its fixed size.
    std::vector<ClientEntry> clients{{0x0100007f, 2, "alice"}, {0x0200000a, 1, std::string(300, 'n')}};
    std::string encoded = EncodeClientList(clients);
    ASSERT_EQ(encoded.size(), 4 + 2 * kClientEntrySize);
    EXPECT_EQ(GetInt32(encoded.data()), 2);
    EXPECT_EQ(encoded.substr(4, 4), std::string("\x7f\0\0\x01", 4)) << "address bytes as stored";
    // Entries follow the 4-byte count back to back, so entry i starts at 4 + i * kClientEntrySize.
    ClientEntry second = DecodeClientEntry(encoded.data() + 4 + kClientEntrySize);
    EXPECT_EQ(second.address, 0x0200000au);
    EXPECT_EQ(second.sessions, 1);
    EXPECT_EQ(second.userName.size(), 256u);

    std::string services = EncodeServiceList({{"HTTP", 8080, 1}});
    ServiceEntry http = DecodeServiceEntry(services.data() + 4);
    EXPECT_EQ(http.name, "HTTP");
    EXPECT_EQ(http.port, 8080);
    EXPECT_EQ(http.running, 1);
}

}  // namespace
