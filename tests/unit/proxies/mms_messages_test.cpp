#include "proxies/mms_messages.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using Bytes = std::vector<uint8_t>;

namespace {

// A command message laid out as the proxy reads it: 16-octet header with the body length at
// offset 8 (little-endian), then the body; text (UTF-16LE with NUL) at textOffset.
Bytes Message(std::size_t bodyLength, std::size_t textOffset = 0, const std::u16string& text = u"") {
    Bytes m(16 + bodyLength, 0);
    m[0] = 1;
    m[8] = bodyLength & 0xFF;
    m[9] = (bodyLength >> 8) & 0xFF;
    m[10] = (bodyLength >> 16) & 0xFF;
    m[11] = (bodyLength >> 24) & 0xFF;
    std::size_t at = textOffset;
    for (char16_t c : text) {
        if (at + 2 > m.size()) break;
        m[at++] = c & 0xFF;
        m[at++] = c >> 8;
    }
    return m;
}

std::string Padded(const std::string& packet) { return packet + std::string(7686 - packet.size(), '\0'); }

}  // namespace

TEST(MmsMessage, LengthFieldBoundsTheMessage) {
    struct Case {
        uint32_t length;
        std::size_t size;
    } cases[] = {{0, 16}, {40, 56}, {4080, 4096}, {4081, 0}, {0xFFFFFFFFu, 0}, {0x80000000u, 0}};
    for (const Case& c : cases) {
        uint8_t header[16] = {1};
        header[8] = c.length & 0xFF;
        header[9] = (c.length >> 8) & 0xFF;
        header[10] = (c.length >> 16) & 0xFF;
        header[11] = c.length >> 24;
        EXPECT_EQ(mms::MessageSize(header), c.size) << c.length;
    }
}

TEST(MmsMessage, SwitchFlagAtOffset24) {
    Bytes m = Message(20);
    EXPECT_FALSE(mms::HasSwitchFlag(m.data(), m.size()));
    m[24] = '/';
    m[25] = 'j';
    EXPECT_TRUE(mms::HasSwitchFlag(m.data(), m.size()));
    EXPECT_FALSE(mms::HasSwitchFlag(m.data(), 25));  // message ends inside the flag
}

TEST(MmsMessage, TextsAreReadWithinTheMessage) {
    Bytes m = Message(200, 52, u"NSPlayer/9.0; Host: h\u00e9.example");
    EXPECT_EQ(mms::TextAt(m.data(), m.size(), 52), "NSPlayer/9.0; Host: h\xc3\xa9.example");
    // A text without NUL ends with the message; an odd last octet is left out.
    Bytes cut = Message(4, 16, u"ab");
    EXPECT_EQ(mms::TextAt(cut.data(), cut.size(), 16), "ab");
    EXPECT_EQ(mms::TextAt(cut.data(), cut.size() - 1, 16), "a");
    // Length 0: nothing at offset 52 or 60.
    Bytes empty = Message(0);
    EXPECT_EQ(mms::TextAt(empty.data(), empty.size(), 52), "");
    EXPECT_EQ(mms::TextAt(empty.data(), empty.size(), 60), "");
    // A surrogate pair and a lone surrogate.
    Bytes pair = Message(10, 16, u"\U0001F600\xD800x");
    EXPECT_EQ(mms::TextAt(pair.data(), pair.size(), 16), "\xF0\x9F\x98\x80?x");
}

TEST(MmsMessage, WritesTextOnlyWhenItFits) {
    Bytes fits = Message(44);
    ASSERT_TRUE(mms::WriteTextAt(fits.data(), fits.size(), 16, "\\\\1.2.3.4\\UDP\\5"));
    EXPECT_EQ(mms::TextAt(fits.data(), fits.size(), 16), "\\\\1.2.3.4\\UDP\\5");

    Bytes exact = Message(8);
    EXPECT_TRUE(mms::WriteTextAt(exact.data(), exact.size(), 16, "abc"));  // 3 units + NUL
    Bytes before = Message(8);
    Bytes tooSmall = before;
    EXPECT_FALSE(mms::WriteTextAt(tooSmall.data(), tooSmall.size(), 16, "abcd"));
    EXPECT_EQ(tooSmall, before);
    EXPECT_FALSE(mms::WriteTextAt(tooSmall.data(), tooSmall.size(), 60, "a"));
}

TEST(MmsMessage, FindsServerAfterHost) {
    struct Case {
        std::string text;
        bool found;
        std::string host;
        int port;
    } cases[] = {
        {"NSPlayer/9.0.0.2980; {3300AD50-2C39-46c0-AE0A-0000}; Host: media.example", true, "media.example",
         1755},
        {"NSPlayer/7.0; Host: 127.0.0.1:8755", true, "127.0.0.1", 8755},
        {"Host: a:1", true, "a", 1},
        {"NSPlayer/9.0; host: lower.example", false, "", 0},
        {"no host here", false, "", 0},
        {"Host: ", false, "", 0},
        {"Host: :80", false, "", 0},
        {"Host: h:0", false, "", 0},
        {"Host: h:65536", false, "", 0},
        {"Host: h:x", false, "", 0},
        {"Host: " + std::string(1024, 'a'), false, "", 0},
        // A name from the player is a host name or address, in the dotted form when numeric.
        {"Host: evil.example\r\n[2026-01-01 00:00:00] forged", false, "", 0},
        {"Host: a b", false, "", 0},
        {"Host: 2130706433:8755", true, "127.0.0.1", 8755},
        {"Host: 0x7f.1", true, "127.0.0.1", 1755},
    };
    for (const Case& c : cases) {
        std::string host;
        int port = 0;
        EXPECT_EQ(mms::FindServer(c.text, host, port), c.found) << c.text;
        if (c.found) {
            EXPECT_EQ(host, c.host);
            EXPECT_EQ(port, c.port);
        }
    }
}

TEST(MmsMessage, SplitsAndFormatsTransportTexts) {
    mms::TransportText t;
    ASSERT_TRUE(mms::SplitTransport("\\\\192.168.0.7\\TCP\\1037", t));
    EXPECT_EQ(t.address, "192.168.0.7");
    EXPECT_EQ(t.transport, "TCP");
    EXPECT_EQ(t.port, "1037");
    ASSERT_TRUE(mms::SplitTransport("\\\\host\\udp\\", t));
    EXPECT_EQ(t.transport, "udp");
    EXPECT_FALSE(mms::SplitTransport("\\\\192.168.0.7", t));
    EXPECT_FALSE(mms::SplitTransport("\\\\192.168.0.7\\TCP", t));
    EXPECT_FALSE(mms::SplitTransport("\\192.168.0.7\\TCP\\1", t));
    EXPECT_TRUE(mms::IsTransportRequest("\\\\x"));
    EXPECT_FALSE(mms::IsTransportRequest("\\x\\y"));
    EXPECT_EQ(mms::FormatTransport("10.0.0.1", "UDP", 4000), "\\\\10.0.0.1\\UDP\\4000");
}

TEST(MmsRecording, RewriteStripsHeadersAndPadsPackets) {
    const std::string pattern("\x82\x00\x00\x11\x5D", 5);
    auto header = [](uint8_t sequence) { return std::string{char(sequence), 0, 0, 0, 7, 4, 0x10, 0}; };
    // The first datagram is stored without its header; it begins with the pattern.
    std::string first = pattern + "first packet";
    std::string second = pattern + "second";
    std::string third = pattern + "third, not followed by a header";
    std::string recording = first + header(2) + second + header(3) + third;

    EXPECT_EQ(mms::RewriteRecording(recording), Padded(first) + Padded(second) + third);

    // A header whose first octet is 0 leaves its packet unpadded.
    std::string unpadded = first + header(0) + second;
    EXPECT_EQ(mms::RewriteRecording(unpadded), first + second);
}

TEST(MmsRecording, RewriteEndsOnDataThatNeverAdvances) {
    // The key of the first pattern is found at the very start (I = 0) and the second pattern's
    // key too: the rewrite gives up and keeps the data as it is.
    const std::string key("KEY!", 4);
    std::string data = key + "abc" + std::string("\x82\x00\x00\x11\x5D", 5) + key + "xyz" +
                       std::string("\x82\x00\x00\x09\x5D", 5) + "tail";
    EXPECT_EQ(mms::RewriteRecording(data), data);

    for (std::string small :
         {std::string(), std::string("\x82\x00\x00\x11\x5D", 5), std::string(6, '\x82')}) {
        EXPECT_EQ(mms::RewriteRecording(small), small);
    }
}
