// Sessions: the console queries, counting per account, the daily traffic file and the
// re-check loop that throws out connections that lost their right.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "access_fixture.h"
#include "accounts/account_manager.h"
#include "config/runtime_mirrors.h"
#include "runtime/unique_fd.h"
#include "runtime/worker_pool.h"

namespace {

using namespace access_testing;

std::string TodaysTrafficFile(const std::string& folder) {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char name[64];
    std::snprintf(name, sizeof name, "/data%04d%02d%02d.txt", local.tm_year + 1900, local.tm_mon + 1,
                  local.tm_mday);
    return folder + name;
}

class SessionsTest : public ::testing::Test {
  protected:
    SessionsTest() : logFolder_(environment_.Dir().File("logs")) {
        SetLogFolder(logFolder_);
        manager_.AuthModel = 1;
    }
    ~SessionsTest() override { SetLogFolder(""); }

    std::string ReadTrafficFile() {
        return testing_support::TempDir::ReadFile(TodaysTrafficFile(logFolder_));
    }

    AccessEnvironment environment_;
    std::string logFolder_;
    AccountManager manager_;
    KindService web_{kKindWww};
};

TEST_F(SessionsTest, ConsoleQueriesCountSessionsUsersAndAddresses) {
    manager_.SetAccounts(
        {ByAddress("Alice", "127.0.0.1", "127.0.0.2"), ByAddress("bob", "127.0.0.3", "127.0.0.3")});
    Client a1(web_, "127.0.0.2"), a2(web_, "127.0.0.1"), a3(web_, "127.0.0.2"), b1(web_, "127.0.0.3");
    for (Client* c : {&a1, &a2, &a3, &b1}) ASSERT_EQ(manager_.Admit(nullptr, nullptr, c->slot, 0), 1);
    // A second admission of the same connection adds no session.
    ASSERT_EQ(manager_.Admit(nullptr, nullptr, a1.slot, 0), 1);

    EXPECT_EQ(manager_.CountSessions(1), 4);
    EXPECT_EQ(manager_.CountOnlineUsers(1), 2);
    EXPECT_EQ(manager_.CountUserSessions("ALICE", 1), 3);
    EXPECT_EQ(manager_.CountUserSessions("nobody", 1), 0);
    std::vector<uint32_t> addresses;
    std::vector<int> counts;
    std::vector<std::string> users;
    manager_.ListClientAddresses(addresses, counts, users, 1);
    EXPECT_EQ(addresses, (std::vector<uint32_t>{Ip("127.0.0.2"), Ip("127.0.0.1"), Ip("127.0.0.3")}));
    EXPECT_EQ(counts, (std::vector<int>{2, 1, 1}));
    EXPECT_EQ(users, (std::vector<std::string>{"Alice", "Alice", "bob"}));

    // The questions for another process have no answer yet.
    EXPECT_EQ(manager_.CountSessions(0), 0);
    EXPECT_EQ(manager_.CountUserSessions("alice", 0), 0);
    manager_.ListClientAddresses(addresses, counts, users, 0);
    EXPECT_TRUE(addresses.empty());

    manager_.EndSession(a3.slot);
    manager_.EndSession(a3.slot);
    EXPECT_EQ(manager_.CountUserSessions("alice", 1), 2);
    EXPECT_EQ(manager_.SessionNeedsPassword(a1.slot), 0);
    manager_.EndSession(a1.slot);
    EXPECT_EQ(manager_.SessionNeedsPassword(a1.slot), 1);  // no session
    EXPECT_EQ(manager_.CountSessions(1), 2);
}

TEST_F(SessionsTest, TrafficIsCountedPerAccountIn64Bits) {
    manager_.SetAccounts({ByAddress("alice", "127.0.0.1", "127.0.0.1"), ByPassword("bob", "pw")});
    Client alice(web_), bob(web_, "127.0.0.9"), stranger(web_, "127.0.0.8");
    ASSERT_EQ(manager_.Admit(nullptr, nullptr, alice.slot, 0), 1);
    ASSERT_EQ(manager_.Admit("bob", "pw", bob.slot, 0), 1);
    EXPECT_EQ(manager_.SessionNeedsPassword(bob.slot), 1);
    EXPECT_EQ(manager_.SessionNeedsPassword(alice.slot), 0);

    manager_.OnTraffic(alice.slot, 2000000000, 1);
    manager_.OnTraffic(alice.slot, 2000000000, 1);
    manager_.OnTraffic(alice.slot, 300, 0);
    manager_.OnTraffic(bob.slot, 70, 0);
    manager_.OnTraffic(stranger.slot, 1000, 1);  // no session: nothing counted
    EXPECT_EQ(manager_.GetUserTraffic("ALICE", 16, 1), 4000000000);
    EXPECT_EQ(manager_.GetUserTraffic("alice", 17, 1), 300);
    EXPECT_EQ(manager_.GetUserTraffic("alice", 18, 1), 4000000300);
    EXPECT_EQ(manager_.GetUserTraffic("nobody", 18, 1), 0);

    EXPECT_EQ(manager_.TakeTrafficDelta("alice", 1), 4000000300);
    EXPECT_EQ(manager_.TakeTrafficDelta("alice", 1), 0);
    manager_.OnTraffic(alice.slot, 5, 1);
    EXPECT_EQ(manager_.TakeTrafficDelta("", 1), 5 + 70);
    EXPECT_EQ(manager_.TakeTrafficDelta("", 1), 0);

    // The records show the counters, and a new account list keeps them.
    std::vector<Account> accounts;
    manager_.GetAccounts(accounts);
    ASSERT_EQ(accounts.size(), 2u);
    EXPECT_EQ(accounts[0].received, 4000000005);
    EXPECT_EQ(accounts[0].sent, 300);
    EXPECT_EQ(accounts[0].trafficMark, 4000000305);
    manager_.SetAccounts({ByPassword("bob", "pw"), ByAddress("alice", "127.0.0.1", "127.0.0.1")});
    EXPECT_EQ(manager_.GetUserTraffic("alice", 16, 1), 4000000005);

    // A session whose account is gone counts nothing.
    manager_.SetAccounts({ByAddress("alice", "127.0.0.1", "127.0.0.1")});
    manager_.OnTraffic(bob.slot, 1000, 0);
    EXPECT_EQ(manager_.GetUserTraffic("bob", 17, 1), 0);
    manager_.SetAccounts({ByPassword("bob", "pw")});
    EXPECT_EQ(manager_.GetUserTraffic("bob", 17, 1), 70);
}

TEST_F(SessionsTest, PermitAllSessionsCountNothing) {
    manager_.AuthModel = 0;
    manager_.SetAccounts({ByAddress("alice", "127.0.0.1", "127.0.0.1")});
    Client client(web_);
    ASSERT_EQ(manager_.Admit(nullptr, nullptr, client.slot, 0), 1);
    manager_.OnTraffic(client.slot, 4096, 1);
    EXPECT_EQ(manager_.GetUserTraffic("alice", 18, 1), 0);
    EXPECT_EQ(manager_.GetUserTraffic("Unknown", 18, 1), 0);
}

TEST_F(SessionsTest, TrafficFileRoundTrip) {
    manager_.SetAccounts(
        {ByAddress("alice", "127.0.0.1", "127.0.0.1"), ByPassword("Bob", "pw"), MakeAccount("carol")});
    Client alice(web_);
    ASSERT_EQ(manager_.Admit(nullptr, nullptr, alice.slot, 0), 1);
    manager_.OnTraffic(alice.slot, 2000000000, 1);
    manager_.OnTraffic(alice.slot, 2000000000, 1);
    manager_.OnTraffic(alice.slot, 12, 0);
    manager_.SaveTrafficFile();  // the folder is created
    EXPECT_EQ(ReadTrafficFile(),
              "username\treceived(byte)\tsent(byte)\r\n"
              "alice\t4000000000\t12\r\n"
              "Bob\t0\t0\r\n"
              "carol\t0\t0\r\n");

    AccountManager loaded;
    loaded.SetAccounts({MakeAccount("ALICE"), MakeAccount("bob")});
    loaded.LoadTrafficFile();
    EXPECT_EQ(loaded.GetUserTraffic("alice", 16, 1), 4000000000);
    EXPECT_EQ(loaded.GetUserTraffic("alice", 17, 1), 12);
    EXPECT_EQ(loaded.TakeTrafficDelta("alice", 1), 0);  // the mark is the loaded total
}

// A reload of the accounts within the day keeps the bytes counted since the last write of the
// traffic file; a file that holds more than memory (the first load of the day) is taken.
TEST_F(SessionsTest, ReloadKeepsTodaysCountersInMemory) {
    manager_.SetAccounts({ByAddress("alice", "127.0.0.1", "127.0.0.1"), MakeAccount("bob")});
    ASSERT_EQ(manager_.SaveAccounts(), 1);
    Client alice(web_);
    ASSERT_EQ(manager_.Admit(nullptr, nullptr, alice.slot, 0), 1);
    manager_.OnTraffic(alice.slot, 1000, 1);
    manager_.SaveTrafficFile();
    manager_.OnTraffic(alice.slot, 500, 1);
    manager_.OnTraffic(alice.slot, 20, 0);
    environment_.Dir().Write(TodaysTrafficFile("logs"),
                             "username\treceived(byte)\tsent(byte)\r\nalice\t1000\t0\r\nbob\t70\t80\r\n");
    ASSERT_EQ(manager_.LoadAccounts(), 1);
    EXPECT_EQ(manager_.GetUserTraffic("alice", 16, 1), 1500);
    EXPECT_EQ(manager_.GetUserTraffic("alice", 17, 1), 20);
    EXPECT_EQ(manager_.GetUserTraffic("bob", 18, 1), 150);
    manager_.EndSession(alice.slot);
}

TEST_F(SessionsTest, TrafficFileWithBrokenLines) {
    struct Case {
        const char* name;
        std::string content;
        int64_t aliceReceived, aliceSent, bobSent;
    };
    const std::string header = "username\treceived(byte)\tsent(byte)\r\n";
    const std::vector<Case> cases = {
        {"plain", header + "alice\t1\t2\r\nbob\t3\t4\r\n", 1, 2, 4},
        {"no header", "bob\t3\t4\r\nalice\t1\t2\r\n", 1, 2, 4},
        {"a line without a tab stops", header + "alice\t1\t2\r\njunk\r\nbob\t3\t4\r\n", 1, 2, 0},
        {"the last line without its end", header + "alice\t1\t2\r\nbob\t3\t4", 1, 2, 0},
        {"bare LF lines join the next", header + "alice\t1\t2\nbob\t3\t4\r\n", 1, 2, 0},
        {"numbers that are not", header + "alice\tmany\t-5\r\nbob\t\t99999999999999999999999\r\n", 0, 0, 0},
        {"one field only", header + "alice\t7\r\n", 7, 0, 0},
        {"unknown and over-long names",
         header + std::string(5000, 'x') + "\t1\t1\r\nghost\t1\t1\r\nbob\t0\t9\r\n", 0, 0, 9},
        {"leading digits", header + "alice\t12abc\t3 4\r\n", 12, 3, 0},
        {"binary garbage", std::string("\0\t\0\t\0\r\n\xff\xfe\t\x80\t\r\n", 14) + "alice\t1\t1\r\n", 1, 1,
         0},
        {"empty", "", 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        environment_.Dir().Write(TodaysTrafficFile("logs"), c.content);
        AccountManager manager;
        manager.SetAccounts({MakeAccount("alice"), MakeAccount("bob")});
        manager.LoadTrafficFile();
        EXPECT_EQ(manager.GetUserTraffic("alice", 16, 1), c.aliceReceived);
        EXPECT_EQ(manager.GetUserTraffic("alice", 17, 1), c.aliceSent);
        EXPECT_EQ(manager.GetUserTraffic("bob", 17, 1), c.bobSent);
    }
}

TEST_F(SessionsTest, TrafficFileIsWrittenByTheTrafficHookOncePerInterval) {
    gSettings.SaveUserData = 1;
    gSettings.SaveUserDataInterval = 0;  // every block after the clock has moved on
    manager_.SetAccounts({ByAddress("alice", "127.0.0.1", "127.0.0.1")});
    Client alice(web_);
    ASSERT_EQ(manager_.Admit(nullptr, nullptr, alice.slot, 0), 1);
    manager_.OnTraffic(alice.slot, 100, 1);  // starts the clock only
    struct stat info {};
    EXPECT_NE(stat(TodaysTrafficFile(logFolder_).c_str(), &info), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // The first write of a day finds no file: the day's counting starts from 0.
    manager_.OnTraffic(alice.slot, 50, 1);
    EXPECT_EQ(ReadTrafficFile(), "username\treceived(byte)\tsent(byte)\r\nalice\t0\t0\r\n");
    EXPECT_EQ(manager_.GetUserTraffic("alice", 16, 1), 50);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    manager_.OnTraffic(alice.slot, 7, 0);
    EXPECT_EQ(ReadTrafficFile(), "username\treceived(byte)\tsent(byte)\r\nalice\t50\t0\r\n");
    EXPECT_EQ(manager_.TakeTrafficDelta("alice", 1), 57);

    gSettings.SaveUserDataInterval = 1;  // a minute: not again within this test
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    manager_.OnTraffic(alice.slot, 1, 1);
    EXPECT_EQ(ReadTrafficFile(), "username\treceived(byte)\tsent(byte)\r\nalice\t50\t0\r\n");
}

// The re-check works on copies: a connection that ended after the copy was taken is left
// alone even when its descriptor number now belongs to someone else, and a refusal always
// reaches the connection of the session itself.
TEST_F(SessionsTest, RecheckTalksOnlyToTheSessionItChecks) {
    manager_.SetAccounts({ByAddress("alice", "127.0.0.1", "127.0.0.1")});
    Client ended(web_), stays(web_), newcomer(web_);
    ASSERT_EQ(manager_.Admit(nullptr, nullptr, ended.slot, 0), 1);
    ASSERT_EQ(manager_.Admit(nullptr, nullptr, stays.slot, 0), 1);
    std::vector<SessionCopy> copies = AccountManagerAccess::CopySessions(manager_);
    ASSERT_EQ(copies.size(), 2u);
    manager_.EndSession(ended.slot);
    manager_.SetAccounts({});  // nobody may stay now
    for (SessionCopy& copy : copies) {
        // As if each number had gone to the newcomer's socket meanwhile.
        copy.slot.socket.store(newcomer.slot.socket.load());
        AccountManagerAccess::RecheckSession(manager_, copy);
    }
    EXPECT_EQ(newcomer.Received(300), "");
    EXPECT_EQ(ended.Received(50), "");
    EXPECT_NE(stays.Received().find("Auth result: Invalid user.\r\n</pre>"), std::string::npos);
}

// A service whose handler admits the client and then holds the connection, as a relay would,
// until the slot is killed.
class HoldingService : public ListeningService {
  public:
    explicit HoldingService(AccountManager& manager) : manager_(manager) {}
    int ServiceKind() const override { return kKindWww; }
    void HandleConnection(JobSlot& slot) override {
        if (manager_.Admit(nullptr, nullptr, slot, 0) != 1) return;
        SendText(slot.socket.load(), "welcome\r\n");
        while (slot.Alive() && IsRunning()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        manager_.EndSession(slot);
    }

  private:
    AccountManager& manager_;
};

TEST_F(SessionsTest, RecheckKillsConnectionsThatLostTheirRight) {
    WorkerPool& pool = WorkerPool::Instance();
    ASSERT_TRUE(pool.Start());
    // The loop begins by loading the accounts, so they are saved first.
    // carol asks for user name and password: credentials are wanted throughout.
    const Account carol = ByPassword("carol", "pw");
    manager_.SetAccounts(
        {ByAddress("alice", "127.0.0.1", "127.0.0.1"), ByAddress("bob", "127.0.0.1", "127.0.0.1"), carol});
    ASSERT_EQ(manager_.SaveAccounts(), 1);
    HoldingService service(manager_);
    int port = testing_support::FreePort();
    ASSERT_TRUE(service.Start(port));
    ASSERT_TRUE(manager_.Start(0));

    int fd = testing_support::ConnectLoopback(port);
    ASSERT_GE(fd, 0);
    UniqueFd client(fd);
    auto receive = [&](int waitMs) {
        std::string text;
        pollfd entry{client.Get(), POLLIN, 0};
        while (poll(&entry, 1, waitMs) == 1) {
            char buffer[1024];
            ssize_t n = recv(client.Get(), buffer, sizeof buffer, 0);
            if (n <= 0) {
                text += "<closed>";
                break;
            }
            text.append(buffer, static_cast<std::size_t>(n));
        }
        return text;
    };
    EXPECT_EQ(receive(2000).substr(0, 9), "welcome\r\n");
    for (int i = 0; i < 100 && manager_.CountSessions(1) != 1; ++i) usleep(10000);
    ASSERT_EQ(manager_.CountUserSessions("alice", 1), 1);

    // Another account still admits the client: the connection stays.
    Account disabled = ByAddress("alice", "127.0.0.1", "127.0.0.1");
    disabled.Enable = 0;
    manager_.SetAccounts({disabled, ByAddress("bob", "127.0.0.1", "127.0.0.1"), carol});
    manager_.RequestRecheck();
    EXPECT_EQ(receive(2500), "");
    // Without any account the client is told why and thrown out.
    manager_.SetAccounts({disabled, carol});
    manager_.RequestRecheck();
    std::string text = receive(3000);
    EXPECT_EQ(text.rfind("<pre>\r\nIP Address: 127.0.0.1\r\n", 0), 0u) << text;
    EXPECT_NE(text.find("Auth result: Invalid user.\r\n</pre><closed>"), std::string::npos) << text;
    for (int i = 0; i < 100 && manager_.CountSessions(1) != 0; ++i) usleep(10000);
    EXPECT_EQ(manager_.CountSessions(1), 0);

    manager_.Stop();
    service.Stop();
    pool.Stop();
}

}  // namespace
