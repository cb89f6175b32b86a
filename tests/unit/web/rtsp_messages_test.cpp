// The RTSP relay's pure part: head framing and the SETUP transport rewrites.
#include "web/rtsp_messages.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(RtspHead, EndsAtTheEmptyLineAndAnnouncesItsBody) {
    EXPECT_EQ(RtspHeadLength("RTSP/1.0 200 OK\r\nCSeq: 1\r\n"), 0u);
    EXPECT_EQ(RtspHeadLength("RTSP/1.0 200 OK\r\nCSeq: 1\r\n\r\nv=0"), 28u);
    const struct {
        std::string head;
        int64_t length;
    } cases[] = {
        {"RTSP/1.0 200 OK\r\nCSeq: 2\r\n\r\n", 0},
        {"RTSP/1.0 200 OK\r\nContent-length: 42\r\n\r\n", 42},
        {"RTSP/1.0 200 OK\r\ncontent-LENGTH:   7  \r\n\r\n", 7},
        {"RTSP/1.0 200 OK\r\nContent-Length: -1\r\n\r\n", -1},
        {"RTSP/1.0 200 OK\r\nContent-Length: 12x\r\n\r\n", -1},
        {"RTSP/1.0 200 OK\r\nContent-Length: 99999999999\r\n\r\n", -1},
        // The status line is no header, and nothing after the empty line is one either.
        {"Content-Length: 5\r\n\r\nContent-Length: 9\r\n\r\n", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(RtspContentLength(c.head), c.length) << c.head;
    EXPECT_TRUE(IsRtspSuccess("rtsp/1.0 200 ok\r\n\r\n"));
    EXPECT_FALSE(IsRtspSuccess("RTSP/1.0 2000 OK\r\n\r\n"));
    EXPECT_FALSE(IsRtspSuccess("RTSP/1.0 461 Unsupported Transport\r\n\r\n"));
    EXPECT_TRUE(IsRtspSetup("setup rtsp://h/a RTSP/1.0\r\n\r\n"));
}

TEST(RtspTransportChoice, TakesTheFirstEntryTheRelayCanCarry) {
    using K = RtspTransportKind;
    const struct {
        std::string value;
        K kind;
        int rtp, rtcp;
    } cases[] = {
        {"x-real-rdt/udp;client_port=6970;mode=play", K::kRealUdp, 6970, 0},
        {"x-real-rdt/tcp;mode=play, x-real-rdt/udp;client_port=6970", K::kRealUdp, 6970, 0},
        {"x-pn-tng/udp;client_port=1, X-REAL-RDT/TCP;mode=play", K::kRealTcp, 0, 0},
        {"x-real-rdt/udp;mode=play", K::kNone, 0, 0},  // no port
        {"x-real-rdt/udp;client_port=70000", K::kNone, 0, 0},
        {"RTP/AVP;unicast;client_port=5000-5001", K::kRtpUdp, 5000, 5001},
        {"RTP/AVP/UDP;unicast;client_port=5004", K::kRtpUdp, 5004, 5005},
        {"RTP/AVP;multicast;client_port=5000-5001, RTP/AVP/TCP;unicast;interleaved=0-1", K::kRtpTcp, 0, 0},
        {"RTP/AVP;unicast", K::kNone, 0, 0},
        {"RTP/AVP/TCP;unicast", K::kNone, 0, 0},
        {"x-pn-tng/tcp;mode=play", K::kNone, 0, 0},
        {"", K::kNone, 0, 0},
    };
    for (const auto& c : cases) {
        const RtspTransport chosen = ChooseRtspTransport(c.value);
        EXPECT_EQ(chosen.kind, c.kind) << c.value;
        if (c.kind == K::kRealUdp || c.kind == K::kRtpUdp) {
            EXPECT_EQ(chosen.clientPorts[0], c.rtp) << c.value;
        }
        if (c.kind == K::kRtpUdp) {
            EXPECT_EQ(chosen.clientPorts[1], c.rtcp) << c.value;
        }
    }
}

std::string SetupRequest(const std::string& transport) {
    return "SETUP rtsp://h/a RTSP/1.0\r\nCSeq: 3\r\nTransport: " + transport + "\r\nUser-Agent: p\r\n\r\n";
}

TEST(RtspSetupRewrite, TheServerIsAskedForTheProxysPortsAndThePlayerGetsItsOwnBack) {
    const int proxyPorts[2] = {40000, 40001};
    const struct {
        std::string offered, toServer, answered, toPlayer;
    } cases[] = {
        {"x-real-rdt/udp;client_port=6970;mode=play", "x-real-rdt/udp;client_port=40000;mode=play",
         "x-real-rdt/udp;client_port=40000;server_port=8000",
         "x-real-rdt/udp;client_port=6970;server_port=40000"},
        {"x-real-rdt/tcp", "x-real-rdt/tcp;mode=play", "x-real-rdt/tcp", "x-real-rdt/tcp;interleaved=0"},
        {"RTP/AVP;unicast;client_port=5000-5001;mode=play",
         "RTP/AVP;unicast;client_port=40000-40001;mode=play",
         "RTP/AVP;unicast;client_port=40000-40001;server_port=8000-8001;source=10.0.0.9;ssrc=1A2B",
         "RTP/AVP;unicast;client_port=5000-5001;server_port=40000-40001;ssrc=1A2B"},
        {"RTP/AVP/TCP;unicast;interleaved=0-1", "RTP/AVP/TCP;unicast;interleaved=0-1",
         "RTP/AVP/TCP;unicast;interleaved=0-1;ssrc=5", "RTP/AVP/TCP;unicast;interleaved=0-1;ssrc=5"},
    };
    for (const auto& c : cases) {
        const RtspTransport chosen = ChooseRtspTransport(c.offered);
        EXPECT_EQ(RewriteSetupRequest(SetupRequest(c.offered), chosen, proxyPorts), SetupRequest(c.toServer))
            << c.offered;
        const std::string answer =
            "RTSP/1.0 200 OK\r\nCSeq: 3\r\nSession: 77;timeout=60\r\nTransport: " + c.answered +
            "\r\nDate: x\r\n\r\n";
        int serverPorts[2] = {0, 0};
        ASSERT_TRUE(ReadSetupAnswer(answer, chosen, serverPorts)) << c.offered;
        if (IsUdpTransport(chosen.kind)) EXPECT_EQ(serverPorts[0], 8000) << c.offered;
        EXPECT_EQ(RewriteSetupAnswer(answer, chosen, proxyPorts),
                  "RTSP/1.0 200 OK\r\nCSeq: 3\r\nSession: 77;timeout=60\r\nTransport: " + c.toPlayer +
                      "\r\nDate: x\r\n\r\n")
            << c.offered;
    }
}

TEST(RtspSetupRewrite, AnAnswerWithoutSessionTransportOrServerPortIsRefused) {
    const RtspTransport udp = ChooseRtspTransport("x-real-rdt/udp;client_port=6970");
    const RtspTransport tcp = ChooseRtspTransport("x-real-rdt/tcp");
    int ports[2];
    EXPECT_FALSE(
        ReadSetupAnswer("RTSP/1.0 200 OK\r\nTransport: x-real-rdt/udp;server_port=1\r\n\r\n", udp, ports));
    EXPECT_FALSE(ReadSetupAnswer("RTSP/1.0 200 OK\r\nSession: 1\r\n\r\n", tcp, ports));
    EXPECT_FALSE(
        ReadSetupAnswer("RTSP/1.0 200 OK\r\nSession: 1\r\nTransport: x-real-rdt/udp\r\n\r\n", udp, ports));
    EXPECT_TRUE(
        ReadSetupAnswer("RTSP/1.0 200 OK\r\nSession: 1\r\nTransport: x-real-rdt/tcp\r\n\r\n", tcp, ports));
}

}  // namespace
