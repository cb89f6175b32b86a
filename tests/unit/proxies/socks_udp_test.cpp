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

}  // namespace

TEST(UdpClientEnd, OnlyTheClientsOwnAddressAndPortCount) {
    struct Case {
        const char* address;
        uint16_t port;
        bool client;
    } cases[] = {
        {"10.0.0.5", 4000, true},   // client address and port
        {"10.0.0.5", 4001, false},  // another port of the client's host
        {"10.0.0.6", 4000, false},  // another host using the client's port
        {"8.8.8.8", 53, false},
    };
    for (const Case& c : cases) {
        UdpClientEnd end(inet_addr("10.0.0.5"), 4000);
        EXPECT_EQ(end.IsClient(From(c.address, c.port)), c.client) << c.address << ":" << c.port;
    }
}

TEST(UdpClientEnd, PortZeroIsLearntFromTheClientsFirstDatagram) {
    UdpClientEnd end(inet_addr("10.0.0.5"), 0);
    EXPECT_FALSE(end.Known());
    // A datagram from elsewhere neither counts nor names the port.
    EXPECT_FALSE(end.IsClient(From("8.8.8.8", 53)));
    EXPECT_FALSE(end.Known());
    EXPECT_TRUE(end.IsClient(From("10.0.0.5", 40123)));
    ASSERT_TRUE(end.Known());
    EXPECT_EQ(ntohs(end.Address().sin_port), 40123);
    EXPECT_EQ(end.Address().sin_addr.s_addr, inet_addr("10.0.0.5"));
    // From then on the rule is the usual one.
    EXPECT_FALSE(end.IsClient(From("10.0.0.5", 40124)));
    EXPECT_TRUE(end.IsClient(From("10.0.0.5", 40123)));
}
