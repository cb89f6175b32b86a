// The port-map handler's UDP conversations: one ends after the idle time-out, its socket goes
// back to the entry loosened from that client, and the next client is carried in its turn.
#include "web/port_map_handler.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "accounts/account_manager.h"
#include "config/runtime_mirrors.h"
#include "config/settings.h"
#include "runtime/unique_fd.h"
#include "runtime/worker_pool.h"
#include "support/test_support.h"

namespace {

using namespace std::chrono_literals;
using testing_support::Loopback;

UniqueFd BoundUdp(int& port) {
    UniqueFd fd(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    sockaddr_in address = Loopback(0);
    socklen_t size = sizeof address;
    bind(fd.Get(), reinterpret_cast<sockaddr*>(&address), size);
    getsockname(fd.Get(), reinterpret_cast<sockaddr*>(&address), &size);
    port = ntohs(address.sin_port);
    return fd;
}

// The next datagram on fd within waitMs, or "".
std::string Receive(int fd, int waitMs, sockaddr_in* from = nullptr) {
    pollfd entry{fd, POLLIN, 0};
    if (poll(&entry, 1, waitMs) <= 0) return "";
    char data[512];
    socklen_t size = sizeof(sockaddr_in);
    ssize_t n = recvfrom(fd, data, sizeof data, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(from),
                         from ? &size : nullptr);
    return n > 0 ? std::string(data, static_cast<std::size_t>(n)) : "";
}

void SendTo(int fd, int port, const std::string& text) {
    sockaddr_in to = Loopback(port);
    sendto(fd, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
}

// Sends text from client to the map until an answer comes back, within limit.
std::string Ask(int client, int port, const std::string& text, std::chrono::milliseconds limit) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        SendTo(client, port, text);
        std::string reply = Receive(client, 100);
        if (!reply.empty()) return reply;
    }
    return "";
}

TEST(PortMapHandler, AUdpEntryServesTheNextClientOnceAConversationHasGoneIdle) {
    const Settings saved = gSettings;
    const int savedIdle = IdleTimeoutSeconds();
    const int savedModel = AccountManager::Instance().AuthModel;
    gSettings.DisableExternalUser = 0;
    AccountManager::Instance().AuthModel = 0;  // everybody admitted
    SetIdleTimeoutSeconds(1);

    // The destination echoes with a tag, so that the test sees its answers came through the map.
    int echoPort = 0;
    UniqueFd echo = BoundUdp(echoPort);
    std::atomic<bool> stop{false};
    std::thread echoer([&] {
        while (!stop) {
            sockaddr_in from{};
            std::string got = Receive(echo.Get(), 50, &from);
            if (got.empty()) continue;
            std::string reply = "re:" + got;
            sendto(echo.Get(), reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&from),
                   sizeof from);
        }
    });

    WorkerPool pool;
    ASSERT_TRUE(pool.Start());
    PortMapHandler map(&pool);
    int mapPort = 0;
    { UniqueFd probe = BoundUdp(mapPort); }
    MapEntry entry{};
    std::strcpy(entry.Host, "127.0.0.1");
    entry.PortOut = echoPort;
    entry.PortIn = mapPort;
    entry.PortType = 1;
    map.SetEntries(&entry, 1);
    ASSERT_EQ(map.Start(), 1);

    int firstPort = 0, secondPort = 0;
    UniqueFd first = BoundUdp(firstPort), second = BoundUdp(secondPort);
    EXPECT_EQ(Ask(first.Get(), mapPort, "one", 3000ms), "re:one");
    // While the first conversation holds the entry, the second client is not heard.
    SendTo(second.Get(), mapPort, "early");
    EXPECT_EQ(Receive(second.Get(), 300), "");
    // Once it has been idle for the time-out, the entry is the second client's.
    EXPECT_EQ(Ask(second.Get(), mapPort, "two", 5000ms), "re:two");
    EXPECT_EQ(Receive(first.Get(), 200), "") << "nothing of the second conversation reaches the first client";

    map.Stop();
    pool.Stop();
    stop = true;
    echoer.join();
    SetIdleTimeoutSeconds(savedIdle);
    AccountManager::Instance().AuthModel = savedModel;
    gSettings = saved;
}

}  // namespace
