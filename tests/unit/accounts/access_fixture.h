// Fixtures of the admission, session and bandwidth tests: services of a given kind, client
// connections over loopback in a job slot, accounts, and the settings and clock they change.
#pragma once

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "accounts/account.h"
#include "accounts/account_manager.h"
#include "accounts/admission.h"
#include "accounts/session_state.h"
#include "config/settings.h"
#include "platform/program_dir.h"
#include "runtime/job_slot.h"
#include "runtime/listening_service.h"
#include "support/test_support.h"

// The re-check's own steps, for tests that play a pass of the loop one session at a time.
struct AccountManagerAccess {
    static std::vector<SessionCopy> CopySessions(AccountManager& manager) {
        std::vector<SessionCopy> copies;
        std::lock_guard<std::mutex> guard(manager.sessions_->mutex);
        manager.sessions_->CopySessions(copies);
        return copies;
    }
    static void RecheckSession(AccountManager& manager, SessionCopy& copy) { manager.RecheckSession(copy); }
    // As Start(0) and Stop() leave the flag, without the loop itself.
    static void SetRunning(AccountManager& manager, bool running) { manager.running.store(running ? 1 : 0); }
};

namespace access_testing {

// A service that is never started (no socket, no thread) but counts as running, so that its
// socket primitives send; Admit asks it only for its kind.
class KindService : public ListeningService {
  public:
    explicit KindService(int kind) : kind_(kind) { running.store(1); }
    void HandleConnection(JobSlot&) override {}
    int ServiceKind() const override { return kind_; }
    void MarkStopped() { running.store(0); }

  private:
    int kind_;
};

// A connected client: the accepted end sits in slot (state running) as a pool job's would.
// address (dotted) replaces the slot's client IP when given, so that tests can play clients
// of other hosts; the port stays the real one, so each client is its own session.
class Client {
  public:
    explicit Client(ListeningService& service, const char* address = nullptr) {
        slot.state.store(kSlotRunning);
        slot.socket.store(pair_.accepted);
        slot.service = &service;
        socklen_t size = sizeof slot.clientAddress;
        getpeername(pair_.accepted, reinterpret_cast<sockaddr*>(&slot.clientAddress), &size);
        if (address != nullptr) inet_pton(AF_INET, address, &slot.clientAddress.sin_addr);
    }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    // What the client has received so far (waits up to waitMs for the first bytes).
    std::string Received(int waitMs = 2000) {
        std::string text;
        int wait = waitMs;
        for (;;) {
            pollfd entry{pair_.connected, POLLIN, 0};
            if (poll(&entry, 1, wait) != 1) break;
            char buffer[4096];
            ssize_t n = recv(pair_.connected, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n <= 0) break;
            text.append(buffer, static_cast<std::size_t>(n));
            wait = 50;
        }
        return text;
    }
    void Send(const std::string& text) {
        (void)send(pair_.connected, text.data(), text.size(), MSG_NOSIGNAL);
    }
    // Bytes waiting unread on the server side.
    bool ServerHasPending() {
        char byte;
        return recv(pair_.accepted, &byte, 1, MSG_PEEK | MSG_DONTWAIT) > 0;
    }

    JobSlot slot;

  private:
    testing_support::SocketPair pair_;
};

inline uint32_t Ip(const char* dotted) {
    in_addr a{};
    inet_pton(AF_INET, dotted, &a);
    return a.s_addr;
}

inline Account MakeAccount(const char* name) {
    Account a;
    std::snprintf(a.UserName, sizeof a.UserName, "%s", name);
    std::snprintf(a.DisableDateTime, sizeof a.DisableDateTime, "2099-12-31 23:59:59");
    return a;
}

inline Account ByAddress(const char* name, const char* low, const char* high) {
    Account a = MakeAccount(name);
    a.EnableIPAddress = 1;
    a.IPAddressLow = Ip(low);
    a.IPAddressHigh = Ip(high);
    return a;
}

inline Account ByPassword(const char* name, const char* password) {
    Account a = MakeAccount(name);
    a.EnableUserPassword = 1;
    std::snprintf(a.Password, sizeof a.Password, "%s", password);
    return a;
}

// Keeps the settings, the program directory and the admission clock as a test found them.
class AccessEnvironment {
  public:
    AccessEnvironment() : saved_(gSettings), savedDir_(ProgramDirectory()) {
        SetProgramDirectory(dir_.Path());
        gSettings.SaveUserData = 0;
        gSettings.DisableExternalUser = 0;
    }
    ~AccessEnvironment() {
        SetAdmissionClockForTests(nullptr, nullptr);
        gSettings = saved_;
        SetProgramDirectory(savedDir_);
    }
    AccessEnvironment(const AccessEnvironment&) = delete;
    AccessEnvironment& operator=(const AccessEnvironment&) = delete;
    const testing_support::TempDir& Dir() const { return dir_; }

  private:
    testing_support::TempDir dir_;
    Settings saved_;
    std::string savedDir_;
};

}  // namespace access_testing
