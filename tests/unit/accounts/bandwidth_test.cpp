// Bandwidth pacing through the traffic hook: an account's rate holds for one connection and
// for several together, the direction rule, and pauses that end when the connection is killed.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "access_fixture.h"
#include "accounts/account_manager.h"

namespace {

using namespace access_testing;
using Clock = std::chrono::steady_clock;

constexpr int kBlock = 4096;

double MillisecondsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

class BandwidthTest : public ::testing::Test {
  protected:
    BandwidthTest() { manager_.AuthModel = 1; }

    // An account limited to bandWidth bytes per second with `connections` admitted clients.
    void Connect(int bandWidth, int connections) {
        Account account = ByAddress("paced", "127.0.0.1", "127.0.0.1");
        account.BandWidth = bandWidth;
        manager_.SetAccounts({account});
        for (int i = 0; i < connections; ++i) {
            clients_.push_back(std::make_unique<Client>(web_));
            ASSERT_EQ(manager_.Admit(nullptr, nullptr, clients_.back()->slot, 0), 1);
        }
    }

    // Relays blocks on every connection at once for about `ms`; the account's bytes per second.
    double MeasureRate(int ms, std::vector<long>& perConnection) {
        std::vector<std::thread> threads;
        perConnection.assign(clients_.size(), 0);
        const auto start = Clock::now();
        for (std::size_t i = 0; i < clients_.size(); ++i) {
            threads.emplace_back([&, i] {
                while (MillisecondsSince(start) < ms) {
                    manager_.OnTraffic(clients_[i]->slot, kBlock, 1);
                    perConnection[i] += kBlock;
                }
            });
        }
        for (std::thread& t : threads) t.join();
        long total = 0;
        for (long bytes : perConnection) total += bytes;
        return total * 1000.0 / MillisecondsSince(start);
    }

    AccessEnvironment environment_;
    AccountManager manager_;
    KindService web_{kKindWww};
    std::vector<std::unique_ptr<Client>> clients_;
};

TEST_F(BandwidthTest, AccountRateHoldsForOneAndForSeveralConnections) {
    for (int connections : {1, 3}) {
        SCOPED_TRACE(connections);
        clients_.clear();
        Connect(200000, connections);
        std::vector<long> perConnection;
        double rate = MeasureRate(2000, perConnection);
        EXPECT_NEAR(rate, 200000, 200000 * 0.15);
        // Every connection gets its turn.
        for (long bytes : perConnection) EXPECT_GT(bytes, 400000 / connections / 4);
        for (auto& client : clients_) manager_.EndSession(client->slot);
    }
}

TEST_F(BandwidthTest, ControlTypeChoosesThePacedDirections) {
    struct Case {
        int type;
        int direction;
        bool paced;
    };
    const Case cases[] = {{0, 0, true},  {0, 1, true},  {1, 0, true},
                          {1, 1, false}, {2, 0, false}, {2, 1, true}};
    // 40960 bytes per second: each block after the first should wait about 100 ms.
    Connect(40960, 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "type " << c.type << " direction " << c.direction);
        gSettings.BandWidthControlType = c.type;
        // What the relay asks to choose its block size agrees with what OnTraffic does.
        EXPECT_EQ(manager_.PacesTraffic(clients_[0]->slot, c.direction), c.paced);
        std::this_thread::sleep_for(std::chrono::milliseconds(150));  // any earlier budget is spent
        const auto start = Clock::now();
        for (int i = 0; i < 3; ++i) manager_.OnTraffic(clients_[0]->slot, kBlock, c.direction);
        if (c.paced) {
            EXPECT_GT(MillisecondsSince(start), 170);
        } else {
            EXPECT_LT(MillisecondsSince(start), 100);
        }
    }
    EXPECT_EQ(manager_.GetUserTraffic("paced", 17, 1), 3 * 3 * kBlock);
    EXPECT_EQ(manager_.GetUserTraffic("paced", 16, 1), 3 * 3 * kBlock);
}

TEST_F(BandwidthTest, UnlimitedAccountsAndUnknownClientsAreNotPaced) {
    gSettings.BandWidthControlType = 0;
    Connect(-1, 1);
    EXPECT_FALSE(manager_.PacesTraffic(clients_[0]->slot, 0));
    EXPECT_FALSE(manager_.PacesTraffic(clients_[0]->slot, 1));
    manager_.EndSession(clients_[0]->slot);
    EXPECT_FALSE(manager_.PacesTraffic(clients_[0]->slot, 1)) << "no session";
}

TEST_F(BandwidthTest, UploadAndDownloadShareTheBudgetOfControlTypeZero) {
    gSettings.BandWidthControlType = 0;
    Connect(40960, 1);
    const auto start = Clock::now();
    for (int i = 0; i < 4; ++i) manager_.OnTraffic(clients_[0]->slot, kBlock, i % 2);
    EXPECT_GT(MillisecondsSince(start), 270);
}

TEST_F(BandwidthTest, UnlimitedAccountsAreNotPaced) {
    Connect(-1, 1);
    const auto start = Clock::now();
    for (int i = 0; i < 1000; ++i) manager_.OnTraffic(clients_[0]->slot, kBlock, 1);
    EXPECT_LT(MillisecondsSince(start), 500);
    EXPECT_EQ(manager_.GetUserTraffic("paced", 16, 1), 1000 * kBlock);
}

TEST_F(BandwidthTest, PauseEndsSoonAfterTheKillOrTheStop) {
    for (bool byStop : {false, true}) {
        SCOPED_TRACE(byStop ? "service stopped" : "slot killed");
        KindService service(kKindWww);
        Account account = ByAddress(byStop ? "stopped" : "killed", "127.0.0.1", "127.0.0.1");
        account.BandWidth = 2048;  // each block after the first asks for a pause of two seconds
        manager_.SetAccounts({account});
        Client first(service), second(web_);
        ASSERT_EQ(manager_.Admit(nullptr, nullptr, first.slot, 0), 1);
        ASSERT_EQ(manager_.Admit(nullptr, nullptr, second.slot, 0), 1);
        manager_.OnTraffic(first.slot, kBlock, 1);  // the first block passes
        std::atomic<bool> ended{false};
        std::thread relay([&] {
            manager_.OnTraffic(first.slot, kBlock, 1);
            ended = true;
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_FALSE(ended.load());
        const auto killedAt = Clock::now();
        if (byStop) {
            service.MarkStopped();
        } else {
            first.slot.state.store(kSlotKilled);
        }
        relay.join();
        EXPECT_LT(MillisecondsSince(killedAt), 1000);
        // The block that never went gave its time back: the other connection waits for its own
        // share (two seconds), not for the dropped block's as well.
        const auto start = Clock::now();
        manager_.OnTraffic(second.slot, kBlock, 1);
        EXPECT_LT(MillisecondsSince(start), 3000);
        EXPECT_GT(MillisecondsSince(start), 1500);
        manager_.EndSession(first.slot);
        manager_.EndSession(second.slot);
    }
}

// Raising an account's bandwidth takes effect at once: neither a waiting block nor the next one
// pays the debt built up at the old rate.
TEST_F(BandwidthTest, ARaisedRateRestartsTheBudget) {
    Connect(1024, 2);
    manager_.OnTraffic(clients_[0]->slot, 16, 1);  // the first block passes
    std::atomic<bool> ended{false};
    std::thread slow([&] {
        manager_.OnTraffic(clients_[0]->slot, 10 * 1024, 1);  // ten seconds at the old rate
        ended = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(ended.load());
    Account faster = ByAddress("paced", "127.0.0.1", "127.0.0.1");
    faster.BandWidth = 10 << 20;
    manager_.SetAccounts({faster});
    const auto start = Clock::now();
    manager_.OnTraffic(clients_[1]->slot, kBlock, 1);
    EXPECT_LT(MillisecondsSince(start), 500);
    slow.join();
    EXPECT_LT(MillisecondsSince(start), 1000);
    for (auto& client : clients_) manager_.EndSession(client->slot);
}

}  // namespace
