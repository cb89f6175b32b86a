#include "proxies/dns_service.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "config/settings.h"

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
