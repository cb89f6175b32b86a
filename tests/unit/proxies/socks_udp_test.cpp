#include "proxies/socks_udp.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

namespace {

sockaddr_in From(const char* dotted, uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = inet_addr(dotted);
    a.sin_port = htons(port);
    return a;
}

const uint8_t kWrapped[] = {0, 0, 0, 1, 1, 2, 3, 4, 0, 53, 'x'};
const uint8_t kRaw[] = {'r', 'a', 'w', 0};

}  // namespace

TEST(UdpClientEnd, TellsTheClientsDatagramsApart) {
    struct Case {
        const char* address;
        uint16_t port;
        const uint8_t* data;
        std::size_t size;
        bool client;
    } cases[] = {
        {"10.0.0.5", 4000, kRaw, sizeof kRaw, true},           // client address and port
        {"10.0.0.5", 4001, kWrapped, sizeof kWrapped, false},  // another port
        {"10.0.0.6", 4000, kWrapped, sizeof kWrapped, true},   // other address, RSV/FRAG zero
        {"10.0.0.6", 4000, kRaw, sizeof kRaw, false},          // other address, not wrapped
        {"10.0.0.6", 4000, kWrapped, 2, false},                // too short to tell
    };
    for (const Case& c : cases) {
        UdpClientEnd end(inet_addr("10.0.0.5"), 4000);
        EXPECT_EQ(end.IsClient(From(c.address, c.port), c.data, c.size), c.client)
            << c.address << ":" << c.port;
    }
}

TEST(UdpClientEnd, PortZeroIsLearntFromTheClientsFirstDatagram) {
    UdpClientEnd end(inet_addr("10.0.0.5"), 0);
    EXPECT_FALSE(end.Known());
    // A datagram from elsewhere neither counts nor names the port.
    EXPECT_FALSE(end.IsClient(From("8.8.8.8", 53), kWrapped, sizeof kWrapped));
    EXPECT_FALSE(end.Known());
    EXPECT_TRUE(end.IsClient(From("10.0.0.5", 40123), kWrapped, sizeof kWrapped));
    ASSERT_TRUE(end.Known());
    EXPECT_EQ(ntohs(end.Address().sin_port), 40123);
    EXPECT_EQ(end.Address().sin_addr.s_addr, inet_addr("10.0.0.5"));
    // From then on the rule is the usual one.
    EXPECT_FALSE(end.IsClient(From("10.0.0.5", 40124), kRaw, sizeof kRaw));
    EXPECT_TRUE(end.IsClient(From("10.0.0.5", 40123), kRaw, sizeof kRaw));
}
