// The console end of the channel against the engine end in this process: a request that gets
// no answer in time must not leave its late answer to be read by the next request.
#include "host/console_endpoint.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "host/engine_endpoint.h"
#include "support/test_support.h"

namespace {

using namespace std::chrono_literals;

constexpr int32_t kSessions = 7;
constexpr int32_t kUserSessions = 3;

std::string Int(int32_t value) {
    std::string out;
    PutInt32(out, value);
    return out;
}

// The engine's notice stays open until the test closes it, as a user would leave the box.
class HeldNotice : public ConsoleEvents {
  public:
    int OnShowMessage(const std::string&, const std::string&) override {
        std::unique_lock<std::mutex> guard(lock_);
        open_ = true;
        changed_.notify_all();
        changed_.wait_for(guard, 10s, [this] { return !open_; });
        return 0;
    }
    bool WaitOpen() {
        std::unique_lock<std::mutex> guard(lock_);
        return changed_.wait_for(guard, 5s, [this] { return open_; });
    }
    void Close() {
        std::lock_guard<std::mutex> guard(lock_);
        open_ = false;
        changed_.notify_all();
    }

  private:
    std::mutex lock_;
    std::condition_variable changed_;
    bool open_ = false;
};

class ConsoleEndpointTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(EngineEndpoint::Instance().Open(dir_.Path(), static_cast<gid_t>(-1), [this](const ChannelMessage& m) {
            return Answer(m);
        }));
    }
    void TearDown() override {
        notice_.Close();
        console_.Close();
        EngineEndpoint::Instance().Close();
    }

    // A re-apply that shows a notice before it ends, as a start whose port is taken does.
    std::optional<std::string> Answer(const ChannelMessage& m) {
        switch (m.command) {
            case kEngineReapply: {
                const std::string payload = TextField("SOCKS proxy startup failed!", kLineField) +
                                            TextField("port taken", kLineField);
                EngineEndpoint::Instance().Request(kShowMessage, payload.data(), static_cast<int>(payload.size()),
                                                   true);
                return std::nullopt;
            }
            case kSessionCount:
                ++sessionAnswers_;
                return Int(kSessions);
            case kUserSessionCount:
                return Int(kUserSessions);
            default:
                return std::nullopt;
        }
    }

    int UserSessions() {
        const std::string name = TextField("nobody", kUserNameField);
        return console_.Request(kUserSessionCount, name.data(), static_cast<int>(name.size()), true);
    }

    testing_support::TempDir dir_;
    HeldNotice notice_;
    ConsoleEndpoint console_;
    std::atomic<int> sessionAnswers_{0};
};

TEST_F(ConsoleEndpointTest, AnswerAfterTheLimitIsNotTakenForTheNextRequest) {
    ASSERT_TRUE(console_.Open(dir_.Path(), &notice_));
    console_.SetReplyLimitForTests(300);
    ASSERT_EQ(console_.Request(kEngineReapply, nullptr, 0, false), 1);
    ASSERT_TRUE(notice_.WaitOpen());
    // Queued behind the open notice: no answer within the limit.
    EXPECT_EQ(console_.Request(kSessionCount, nullptr, 0, true), 0);
    notice_.Close();
    // The engine answers the queued request late, once the notice has closed.
    for (int i = 0; i < 200 && sessionAnswers_.load() == 0; ++i) std::this_thread::sleep_for(10ms);
    ASSERT_EQ(sessionAnswers_.load(), 1);
    std::this_thread::sleep_for(200ms);
    // Each later request gets its own answer, not the late one.
    EXPECT_EQ(UserSessions(), kUserSessions);
    EXPECT_EQ(console_.Request(kSessionCount, nullptr, 0, true), kSessions);
    EXPECT_EQ(UserSessions(), kUserSessions);
}

TEST_F(ConsoleEndpointTest, EngineGoneAnswersZeroAndAReopenJoinsItsReturn) {
    ASSERT_TRUE(console_.Open(dir_.Path(), &notice_));
    ASSERT_EQ(console_.Request(kSessionCount, nullptr, 0, true), kSessions);
    EngineEndpoint::Instance().Close();
    EXPECT_EQ(console_.Request(kSessionCount, nullptr, 0, true), 0);
    EXPECT_EQ(UserSessions(), 0);
    ASSERT_TRUE(EngineEndpoint::Instance().Open(dir_.Path(), static_cast<gid_t>(-1), [this](const ChannelMessage& m) {
        return Answer(m);
    }));
    ASSERT_TRUE(console_.Open(dir_.Path(), &notice_));
    EXPECT_EQ(console_.Request(kSessionCount, nullptr, 0, true), kSessions);
}

}  // namespace
