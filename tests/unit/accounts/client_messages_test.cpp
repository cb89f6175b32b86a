// The board of console messages waiting for their clients: who a message is for, that it goes
// out once, the bounds, and the courier that resolves machine names.
#include "accounts/client_messages.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <vector>

namespace {

uint32_t Ip(const char* dotted) { return ::inet_addr(dotted); }

// A courier that knows one machine and records every pop-up.
struct FakeCourier {
    std::mutex lock;
    std::vector<std::string> popUps;
    ClientMessageBoard::Courier Make() {
        return {[](const std::string& name) { return name == "pc-7" ? Ip("192.168.1.7") : 0u; },
                [this](const std::string& name, const std::string& text) {
                    std::lock_guard<std::mutex> guard(lock);
                    popUps.push_back(name + ":" + text);
                }};
    }
};

}  // namespace

TEST(ClientMessages, EachMessageGoesToItsRecipientOnce) {
    FakeCourier courier;
    ClientMessageBoard board(courier.Make());
    EXPECT_FALSE(board.Pending());
    ASSERT_TRUE(board.Post("192.168.1.5", "by address"));
    ASSERT_TRUE(board.Post("Alice", "by account"));
    ASSERT_TRUE(board.Post("pc-7", "by machine"));
    ASSERT_TRUE(board.WaitCourierIdle(5000));
    EXPECT_TRUE(board.Pending());

    // Another client, and a user whose name only contains the account's, get nothing.
    EXPECT_FALSE(board.Take(Ip("192.168.1.6"), "alice2"));
    auto byAddress = board.Take(Ip("192.168.1.5"), "bob");
    ASSERT_TRUE(byAddress);
    EXPECT_EQ(byAddress->text, "by address");
    EXPECT_FALSE(board.Take(Ip("192.168.1.5"), "bob"));    // shown once
    auto byAccount = board.Take(Ip("10.0.0.9"), "ALICE");  // account names ignore case
    ASSERT_TRUE(byAccount);
    EXPECT_EQ(byAccount->recipient, "Alice");
    auto byMachine = board.Take(Ip("192.168.1.7"), "");
    ASSERT_TRUE(byMachine);
    EXPECT_EQ(byMachine->text, "by machine");
    EXPECT_FALSE(board.Pending());
    // Names (an account name may be a machine's too) went to the pop-up sender; the address
    // did not.
    std::lock_guard<std::mutex> guard(courier.lock);
    EXPECT_EQ(courier.popUps, (std::vector<std::string>{"Alice:by account", "pc-7:by machine"}));
}

TEST(ClientMessages, RefusesWhatCannotBeDelivered) {
    ClientMessageBoard board(ClientMessageBoard::Courier{});
    EXPECT_FALSE(board.Post("", "text"));
    EXPECT_FALSE(board.Post("  ", "text"));
    EXPECT_FALSE(board.Post("10.0.0.1", " \r\n"));
    EXPECT_FALSE(board.Post("pc\x01name", "text"));
    EXPECT_FALSE(board.Post("evil\nHost: x", "text"));
    EXPECT_EQ(board.Size(), 0u);
}

TEST(ClientMessages, BoundedPerRecipientAndInAll) {
    ClientMessageBoard board(ClientMessageBoard::Courier{});
    for (int i = 0; i < 10; ++i) ASSERT_TRUE(board.Post("10.0.0.1", "m" + std::to_string(i)));
    EXPECT_EQ(board.Size(), kMessagesPerRecipient);
    // The oldest went first: the survivors are the last ones, in order.
    for (std::size_t i = 10 - kMessagesPerRecipient; i < 10; ++i)
        EXPECT_EQ(board.Take(Ip("10.0.0.1"), "")->text, "m" + std::to_string(i));

    for (std::size_t i = 0; i < kMessagesInAll + 50; ++i)
        ASSERT_TRUE(board.Post("user" + std::to_string(i), "x"));
    EXPECT_EQ(board.Size(), kMessagesInAll);
    EXPECT_FALSE(board.Take(0, "user0"));
    EXPECT_TRUE(board.Take(0, "user" + std::to_string(kMessagesInAll + 49)));
}

TEST(ClientMessages, TextIsCutToItsCharactersNotItsBytes) {
    ClientMessageBoard board(ClientMessageBoard::Courier{});
    std::string chinese;
    for (int i = 0; i < 350; ++i) chinese += "\xe4\xbd\xa0";  // one character, three bytes
    ASSERT_TRUE(board.Post("10.0.0.2", chinese));
    auto message = board.Take(Ip("10.0.0.2"), "");
    ASSERT_TRUE(message);
    EXPECT_EQ(message->text.size(), kClientMessageMaxChars * 3);
    EXPECT_EQ(CutToChars("abc", 2), "ab");
    EXPECT_EQ(CutToChars("a\xe4\xbd\xa0"
                         "b",
                         2),
              "a\xe4\xbd\xa0");
}

TEST(ClientMessages, MachineNamesAreHostNamesOnly) {
    struct Case {
        const char* text;
        bool machine;
    };
    for (const Case& c : {Case{"pc-7", true},
                          {"office.lan", true},
                          {"SERVER_2", true},
                          {"10.0.0.1", false},
                          {"-Uadmin", false},
                          {"pc 7", false},
                          {"pc;rm", false},
                          {"a/b", false},
                          {"", false},
                          {"$(id)", false}})
        EXPECT_EQ(IsMachineName(c.text), c.machine) << c.text;
}

TEST(ClientMessages, TheRealCourierResolvesAndRunsSmbclientWithoutAShell) {
    // A stand-in smbclient first on PATH records its arguments and its standard input.
    char dir[] = "/tmp/qv-smb-XXXXXX";
    ASSERT_NE(::mkdtemp(dir), nullptr);
    const std::string bin = dir, record = bin + "/record";
    {
        std::ofstream script(bin + "/smbclient");
        script << "#!/bin/sh\nfor a in \"$@\"; do echo \"arg:$a\"; done > '" << record << "'\ncat >> '"
               << record << "'\n";
    }
    ::chmod((bin + "/smbclient").c_str(), 0755);
    const std::string oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
    ::setenv("PATH", (bin + ":" + oldPath).c_str(), 1);
    {
        ClientMessageBoard board;
        ASSERT_TRUE(board.Post("localhost", "see me; $(touch /tmp/x)"));
        ASSERT_TRUE(board.Post("10.0.0.1", "an address is no machine name"));
        ASSERT_TRUE(board.WaitCourierIdle(20000));
        // localhost resolved to the loopback address: its client gets the message.
        auto message = board.Take(::inet_addr("127.0.0.1"), "");
        ASSERT_TRUE(message);
        EXPECT_EQ(message->recipient, "localhost");
    }
    ::setenv("PATH", oldPath.c_str(), 1);
    std::ifstream in(record);
    std::stringstream got;
    got << in.rdbuf();
    EXPECT_EQ(got.str(), "arg:-N\narg:-M\narg:localhost\nsee me; $(touch /tmp/x)");
    std::remove(record.c_str());
    std::remove((bin + "/smbclient").c_str());
    ::rmdir(dir);
}
