#include "proxies/telnet_ping.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <thread>
#include <vector>

TEST(TelnetPing, EchoRequestLayout) {
    uint8_t request[telnet::kEchoRequestSize];
    telnet::BuildEchoRequest(0x0102, 0x0304, 0xA1B2C3D4, request);
    EXPECT_EQ(request[0], 8);
    EXPECT_EQ(request[1], 0);
    EXPECT_EQ(request[4], 0x01);
    EXPECT_EQ(request[5], 0x02);
    EXPECT_EQ(request[6], 0x03);
    EXPECT_EQ(request[7], 0x04);
    EXPECT_EQ(request[8], 0);
    // The tick little-endian at 9, then 32, 33, ..., 63.
    EXPECT_EQ(request[9], 0xD4);
    EXPECT_EQ(request[12], 0xA1);
    for (int i = 0; i < 32; ++i) EXPECT_EQ(request[13 + i], 32 + i);
    // A message with its checksum in place sums to zero.
    EXPECT_EQ(telnet::InternetChecksum(request, sizeof request), 0);
    // RFC 1071's example octets sum to 0xDDF2; an odd last octet counts as the high half.
    const uint8_t sample[] = {0x00, 0x01, 0xF2, 0x03, 0xF4, 0xF5, 0xF6, 0xF7, 0x10};
    EXPECT_EQ(telnet::InternetChecksum(sample, 8), 0x220D);
    EXPECT_EQ(telnet::InternetChecksum(sample, 9), 0x120D);
}

TEST(TelnetPing, OnlyTheMatchingEchoReplyCounts) {
    uint8_t reply[telnet::kEchoRequestSize];
    telnet::BuildEchoRequest(7, 9, 123456, reply);
    uint32_t sent = 0;
    // The request itself (type 8), as a raw socket on loopback sees it first.
    EXPECT_FALSE(telnet::MatchEchoReply(reply, sizeof reply, 7, 9, true, sent));
    reply[0] = 0;
    EXPECT_TRUE(telnet::MatchEchoReply(reply, sizeof reply, 7, 9, true, sent));
    EXPECT_EQ(sent, 123456u);
    EXPECT_FALSE(telnet::MatchEchoReply(reply, sizeof reply, 7, 10, true, sent));  // an older request's
    EXPECT_FALSE(telnet::MatchEchoReply(reply, sizeof reply, 8, 9, true, sent));   // another program's
    EXPECT_TRUE(telnet::MatchEchoReply(reply, sizeof reply, 8, 9, false, sent));   // the kernel set the id
    EXPECT_FALSE(telnet::MatchEchoReply(reply, 12, 7, 9, true, sent));             // too short for the tick
}

TEST(TelnetPing, CountersAreSharedAndNeverRepeatAcrossThreads) {
    std::vector<std::thread> threads;
    std::vector<std::vector<uint16_t>> seen(4);
    for (auto& list : seen) {
        threads.emplace_back([&list] {
            for (int i = 0; i < 1000; ++i) list.push_back(telnet::NextEchoSequence());
        });
    }
    for (auto& t : threads) t.join();
    std::set<uint16_t> all;
    for (auto& list : seen) all.insert(list.begin(), list.end());
    EXPECT_EQ(all.size(), 4000u);
    uint16_t a = telnet::NextEchoIdentifier();
    EXPECT_EQ(static_cast<uint16_t>(telnet::NextEchoIdentifier() - a), 1);
}
