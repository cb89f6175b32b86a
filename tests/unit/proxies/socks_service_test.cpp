// The SOCKS handler before admission: a client that has not yet shown which protocol it speaks
// is not admitted yet, so it must not be able to hold a worker past the line reader's silence
// limit, even when the idle time-out is off.
#include "proxies/socks_service.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <chrono>
#include <future>
#include <string>

#include "config/settings.h"
#include "runtime/socket_primitives.h"
#include "support/test_support.h"

namespace {

class RunningSocksService : public SocksService {
  public:
    RunningSocksService() { running = 1; }
    ~RunningSocksService() override { running = 0; }
    void Stop() { running = 0; }
};

TEST(SocksService, AnUnadmittedClientIsGivenUpAfterTheSilenceLimit) {
    const Settings saved = gSettings;
    gSettings.SocketIdleTimeout = 0;  // no idle time-out at all
    gSettings.StartSocks = 1;
    gSettings.StartSocks4 = 1;
    SetReadLineSilenceForTests(300);
    const std::string partialFirstMessages[] = {
        "",                                  // nothing at all
        "\x05",                              // greeting without NMETHODS
        std::string("\x05\x03\x00", 3),      // fewer methods than announced
        std::string("\x04\x01\x00\x50\x7f\x00\x00\x01user", 12),  // SOCKS4 USERID never ended
    };
    for (const std::string& sent : partialFirstMessages) {
        RunningSocksService service;
        testing_support::SocketPair pair;
        ASSERT_EQ(::send(pair.connected, sent.data(), sent.size(), MSG_NOSIGNAL), static_cast<ssize_t>(sent.size()));
        JobSlot slot;
        slot.state = kSlotRunning;
        slot.socket = pair.accepted;
        slot.service = &service;
        const int64_t started = MonotonicMs();
        auto handler = std::async(std::launch::async, [&] { service.HandleConnection(slot); });
        const bool ended = handler.wait_for(std::chrono::seconds(3)) == std::future_status::ready;
        service.Stop();  // ends a handler that did not give up by itself
        handler.wait();
        EXPECT_TRUE(ended) << sent.size() << " octets";
        EXPECT_LT(MonotonicMs() - started, 3000) << sent.size() << " octets";
    }
    SetReadLineSilenceForTests(0);
    gSettings = saved;
}

}  // namespace
