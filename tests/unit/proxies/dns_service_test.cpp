/*
 * Covers the DNS service in three parts: which local addresses it answers on, where
 * QORVANE_DNS_ADDRESS makes it listen, and a live run over UDP on loopback. The service reads
 * process-wide settings, so the fixture saves them before each test and puts them back after it.
 * The live test starts the service on a worker pool, polls it with real queries, restarts it on
 * the same port and finally waits for silence.
 */
#include "proxies/dns_service.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/time.h>

#include <atomic>

#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "config/settings.h"
#include "runtime/worker_pool.h"

namespace {

uint32_t Ip(const char* dotted) { return inet_addr(dotted); }

class DnsServiceSettings : public ::testing::Test {
  protected:
    void SetUp() override {
        savedSwitch_ = gSettings.DisableExternalUser;
        std::memcpy(saved_, gSettings.internalAddresses, sizeof saved_);
    }
    void TearDown() override {
        gSettings.DisableExternalUser = savedSwitch_;
        std::memcpy(gSettings.internalAddresses, saved_, sizeof saved_);
        unsetenv("QORVANE_DNS_ADDRESS");
    }

  private:
    int savedSwitch_ = 0;
    uint32_t saved_[kMaxInternalAddresses + 1] = {};
};

}  // namespace

TEST_F(DnsServiceSettings, ExternalAddressesAreAnsweredOnlyWhenTheSwitchAllowsIt) {
    std::memset(gSettings.internalAddresses, 0, sizeof gSettings.internalAddresses);
    gSettings.internalAddresses[0] = Ip("192.168.1.2");
    gSettings.internalAddresses[1] = Ip("10.0.0.1");
    gSettings.DisableExternalUser = 1;
    EXPECT_TRUE(DnsService::AnswersOn(Ip("192.168.1.2")));
    EXPECT_TRUE(DnsService::AnswersOn(Ip("10.0.0.1")));
    EXPECT_TRUE(DnsService::AnswersOn(Ip("127.0.0.1")));
    EXPECT_TRUE(DnsService::AnswersOn(Ip("127.3.4.5")));
    EXPECT_FALSE(DnsService::AnswersOn(Ip("203.0.113.7")));
    // Differs from a listed address in the last octet only, so the match is on whole addresses,
    // not on networks.
    EXPECT_FALSE(DnsService::AnswersOn(Ip("192.168.1.3")));
    // An empty table leaves only loopback.
    gSettings.internalAddresses[0] = 0;
    EXPECT_FALSE(DnsService::AnswersOn(Ip("10.0.0.1")));
    gSettings.DisableExternalUser = 0;
    EXPECT_TRUE(DnsService::AnswersOn(Ip("203.0.113.7")));
}

TEST_F(DnsServiceSettings, ListenAddressDefaultsToPort53OnEveryAddress) {
    struct Case {
        const char* env;
        const char* address;
        int port;
    } cases[] = {
        {nullptr, "0.0.0.0", 53},
        {"127.0.0.61", "127.0.0.61", 53},
        {"127.0.0.62:5353", "127.0.0.62", 5353},
        {"not-an-address", "0.0.0.0", 53},
        {"127.0.0.1:0", "0.0.0.0", 53},
        {"127.0.0.1:99999", "0.0.0.0", 53},
        {"127.0.0.1:53x", "0.0.0.0", 53},
    };
    for (const Case& c : cases) {
        if (c.env) setenv("QORVANE_DNS_ADDRESS", c.env, 1);
        else unsetenv("QORVANE_DNS_ADDRESS");
        sockaddr_in address = DnsService::ListenAddress();
        char text[INET_ADDRSTRLEN];
        inet_ntop(AF_INET, &address.sin_addr, text, sizeof text);
        EXPECT_STREQ(text, c.address) << (c.env ? c.env : "(unset)");
        EXPECT_EQ(ntohs(address.sin_port), c.port) << (c.env ? c.env : "(unset)");
    }
}

namespace {

// A UDP port on 127.0.0.1 that was free a moment ago.
int FreeUdpPort() {
    int sock = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = inet_addr("127.0.0.1");
    // The port is still 0 here, which lets the kernel choose a free one; getsockname then reads it
    // back. The socket is closed so that the service can bind the port.
    bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t size = sizeof address;
    getsockname(sock, reinterpret_cast<sockaddr*>(&address), &size);
    close(sock);
    return ntohs(address.sin_port);
}

// Asks 127.0.0.1:port for the address of "localhost"; the answer count, or -1 for silence.
int AskLocalhost(int port, int waitMs = 300) {
    // ID 7, RD set, one question: localhost, type 1 (A), class 1 (IN).
    const uint8_t query[] = {0, 7, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 9, 'l', 'o', 'c', 'a', 'l', 'h', 'o', 's', 't', 0,
                             0, 1, 0, 1};
    int sock = socket(AF_INET, SOCK_DGRAM, 0);
    timeval wait{0, waitMs * 1000};
    setsockopt(sock, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = inet_addr("127.0.0.1");
    to.sin_port = htons(static_cast<uint16_t>(port));
    sendto(sock, query, sizeof query, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    uint8_t answer[512];
    ssize_t got = recv(sock, answer, sizeof answer, 0);
    close(sock);
    // The answer count is at offsets 6 and 7 of the 12-octet header; a failed or shorter receive
    // gives -1.
    return got >= 12 ? (answer[6] << 8 | answer[7]) : -1;
}

// The predicate runs at least once, and the limit is checked only after it fails, so a slow last
// try can overrun it. The loop has no pause of its own; the wait inside AskLocalhost sets its
// pace.
template <typename Predicate>
bool Within(std::chrono::milliseconds limit, Predicate predicate) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (!predicate()) {
        if (std::chrono::steady_clock::now() > end) return false;
    }
    return true;
}

}  // namespace

TEST_F(DnsServiceSettings, AnswersUntilStoppedAndStartsAgainAtOnce) {
    WorkerPool pool;
    pool.Start();
    {
        // The inner scope destroys the service before the pool it was given.
        DnsService dns(&pool);
        int port = FreeUdpPort();
        setenv("QORVANE_DNS_ADDRESS", ("127.0.0.1:" + std::to_string(port)).c_str(), 1);
        gSettings.DisableExternalUser = 1;  // loopback is answered all the same

        ASSERT_TRUE(dns.Start(0));
        // A true result from Start is not taken to mean that the port is already open, so the
        // first answer is polled for.
        EXPECT_TRUE(Within(std::chrono::seconds(5), [&] { return AskLocalhost(port) == 1; }));
        // Queries from many clients at once are all answered.
        std::vector<std::thread> clients;
        std::atomic<int> answered{0};
        for (int i = 0; i < 16; ++i) {
            // Each thread asks from a socket of its own, and the atomic gains 1 only for a reply
            // with exactly one record.
            clients.emplace_back([&] { answered += AskLocalhost(port, 2000) == 1; });
        }
        for (auto& t : clients) t.join();
        EXPECT_EQ(answered.load(), 16);

        // Stopped and started again straight away: the new responder takes the port as soon
        // as the old one has let it go.
        dns.Stop();
        ASSERT_TRUE(dns.Start(0));
        EXPECT_TRUE(Within(std::chrono::seconds(5), [&] { return AskLocalhost(port) == 1; }));

        dns.Stop();
        // A single query without an answer ends this wait.
        EXPECT_TRUE(Within(std::chrono::seconds(3), [&] { return AskLocalhost(port) == -1; }));
        pool.Stop();  // the responder's job has ended before its service object goes
    }
}
