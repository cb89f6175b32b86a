// Admission decisions: which account takes a client, the result texts and notices of a
// refusal, the credentials answer, permit-all and external clients, and the connection limit.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <ctime>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "access_fixture.h"
#include "accounts/account_manager.h"
#include "runtime/unique_fd.h"

namespace {

using namespace access_testing;

// Drives AccountManager::Admit with client slots and checks three things: the return value (1
// admitted, 0 refused, -1 credentials still wanted), the session counts, and the text the client
// receives. The fixture supplies one manager with two schedules; tests replace its account list,
// admit a slot and end the session again. A decision table and a random list compared with a plain
// loop cover the choice of account. The connection limit tests install VirtualClock, so that waits
// of up to thirty seconds pass in virtual time. Several tests also write the global gSettings
// before they call Admit.
struct DecisionCase {
    const char* name;
    std::vector<Account> accounts;
    int kind;
    const char* user;  // null: no credentials given
    const char* password;
    int expected;
    const char* admittedAs;  // the session's account, for 1
    const char* resultText;  // in the refusal notice, for 0
};

// Works on its own copy, so the shared account in the table stays valid for the other rows. The
// date lies in the past, and the refusal text quotes it unchanged.
Account Expired(Account a) {
    a.AutoDisable = 1;
    std::snprintf(a.DisableDateTime, sizeof a.DisableDateTime, "2001-02-03 04:05:06");
    return a;
}

Account WithMask(Account a, uint32_t mask) {
    a.ServiceMask = mask;
    return a;
}

// The schedule is an index into the list the fixture installs: 0 is "Closed", 1 is "Open". 7 lies
// past the end, and the table expects such an account to be admitted as if no schedule applied.
Account WithSchedule(Account a, int schedule) {
    a.TimeSchedule = schedule;
    return a;
}

// The pointer to member lets one helper set whichever int field a row needs, for example
// &Account::MaxConn.
Account Changed(Account a, int Account::*field, int value) {
    a.*field = value;
    return a;
}

std::vector<DecisionCase> DecisionCases() {
    const Account lan = ByAddress("lan", "127.0.0.1", "127.0.0.20");
    const Account alice = ByPassword("alice", "Secret");
    // Every service bit except FTP. The same mask therefore has to refuse an FTP client and admit
    // a web client.
    const uint32_t noFtp = kAllServices & ~static_cast<uint32_t>(kKindFtp);
    // clang-format off
    return {
        {"address admits", {lan}, kKindWww, nullptr, nullptr, 1, "lan", nullptr},
        {"address outside the range", {ByAddress("far", "10.0.0.1", "10.0.0.9")}, kKindWww, nullptr, nullptr, 0, nullptr, "Invalid user."},
        {"reversed range never admits", {ByAddress("odd", "127.0.0.9", "127.0.0.1")}, kKindWww, nullptr, nullptr, 0, nullptr, "Invalid user."},
        {"service bit missing", {WithMask(lan, noFtp)}, kKindFtp, nullptr, nullptr, 0, nullptr, "The required service is disabled"},
        {"service bit present", {WithMask(lan, noFtp)}, kKindWww, nullptr, nullptr, 1, "lan", nullptr},
        {"expired then valid", {Expired(ByAddress("old", "127.0.0.1", "127.0.0.1")), lan}, kKindWww, nullptr, nullptr, 1, "lan", nullptr},
        {"expired alone", {Expired(lan)}, kKindWww, nullptr, nullptr, 0, nullptr, "Auto disabled at 2001-02-03 04:05:06"},
        {"expiry in the future", {Changed(lan, &Account::AutoDisable, 1)}, kKindWww, nullptr, nullptr, 1, "lan", nullptr},
        {"disabled account", {Changed(lan, &Account::Enable, 0)}, kKindWww, nullptr, nullptr, 0, nullptr, "Invalid user."},
        {"group", {Changed(lan, &Account::IsGroup, 1)}, kKindWww, nullptr, nullptr, 0, nullptr, "Invalid user."},
        {"MaxConn 0 never admits", {Changed(lan, &Account::MaxConn, 0)}, kKindWww, nullptr, nullptr, 0, nullptr, "Invalid user."},
        {"no identification at all", {MakeAccount("none")}, kKindWww, nullptr, nullptr, 0, nullptr, "Invalid user."},
        {"closed schedule", {WithSchedule(lan, 0)}, kKindWww, nullptr, nullptr, 0, nullptr, "The client is disabled by time schedule [Closed]"},
        {"schedule that leaves the kind alone", {WithSchedule(lan, 0)}, kKindSocks, nullptr, nullptr, 1, "lan", nullptr},
        {"open schedule", {WithSchedule(lan, 1)}, kKindWww, nullptr, nullptr, 1, "lan", nullptr},
        {"schedule index past the list", {WithSchedule(lan, 7)}, kKindWww, nullptr, nullptr, 1, "lan", nullptr},
        {"credentials needed", {alice}, kKindWww, nullptr, nullptr, -1, nullptr, nullptr},
        {"credentials needed by SOCKS", {alice}, kKindSocks, "", "", -1, nullptr, nullptr},
        {"credentials not asked of Telnet", {alice}, kKindTelnet, "alice", "Secret", 0, nullptr, "Invalid user."},
        {"right credentials", {alice}, kKindWww, "ALICE", "Secret", 1, "alice", nullptr},
        {"password in other case", {alice}, kKindWww, "alice", "secret", -1, nullptr, nullptr},
        {"longer password", {alice}, kKindWww, "alice", "Secret2", -1, nullptr, nullptr},
        {"marker password is never typed", {ByPassword("nt", kSystemPasswordMarker)}, kKindWww, "nt", kSystemPasswordMarker, -1, nullptr, nullptr},
        {"credentials and address together", {ByAddress("x", "10.0.0.1", "10.0.0.1"), ByPassword("bob", "pw")}, kKindSocks, "bob", "pw", 1, "bob", nullptr},
        {"password account first in list order", {ByPassword("bob", "pw"), lan}, kKindWww, "bob", "pw", 1, "bob", nullptr},
        // Accepted credentials refused for another reason are told the reason, not asked again.
        {"expired password account", {Expired(ByPassword("bob", "pw"))}, kKindWww, "bob", "pw", 0, nullptr, "Auto disabled at 2001-02-03 04:05:06"},
        {"right password outside the schedule", {WithSchedule(alice, 0)}, kKindWww, "alice", "Secret", 0, nullptr, "The client is disabled by time schedule [Closed]"},
        {"right password, service bit missing", {WithMask(alice, kKindWww)}, kKindSocks, "alice", "Secret", 0, nullptr, "The required service is disabled"},
        {"wrong password, account outside the schedule", {WithSchedule(alice, 0)}, kKindWww, "alice", "nope", -1, nullptr, nullptr},
    };
    // clang-format on
}

class AdmissionTest : public ::testing::Test {
  protected:
    AdmissionTest() {
        // With 1 the account list decides; 0 is the permit-all mode that some tests switch to.
        manager_.AuthModel = 1;
        TimeSchedule closed;  // no period on any day for the web
        std::snprintf(closed.Name, sizeof closed.Name, "Closed");
        // Only the web bit is put in the mask, so this schedule shuts out web clients and leaves a
        // SOCKS client alone, which one table row relies on.
        for (int day = 0; day < 7; ++day) closed.Mask[day] = kKindWww;
        TimeSchedule open;
        std::snprintf(open.Name, sizeof open.Name, "Open");
        for (auto& ranges : open.Ranges) std::snprintf(ranges, sizeof ranges, "00:00-24:00");
        // The order fixes the indexes that WithSchedule uses, so a new schedule belongs at the
        // end.
        manager_.SetSchedules({closed, open});
    }

    // Members are built in this order and destroyed in reverse, so the environment exists for the
    // manager's whole life.
    AccessEnvironment environment_;
    AccountManager manager_;
};

TEST_F(AdmissionTest, Decisions) {
    for (const DecisionCase& c : DecisionCases()) {
        SCOPED_TRACE(c.name);
        // One manager serves all rows. Each row replaces the whole account list and has to leave
        // no session behind for the next.
        manager_.SetAccounts(c.accounts);
        KindService service(c.kind);
        Client client(service);
        // The last argument is 0 for a first admission and 1 for the re-check of a running
        // connection further down.
        int result = manager_.Admit(c.user, c.password, client.slot, 0);
        EXPECT_EQ(result, c.expected);
        // A refusal must deliver a notice, so it gets the generous limit. The other results expect
        // an empty string, and a small limit keeps the table quick.
        std::string received = client.Received(result == 0 ? 2000 : 50);
        if (c.expected == 1) {
            EXPECT_EQ(manager_.CountUserSessions(c.admittedAs, 1), 1);
            EXPECT_EQ(manager_.CountSessions(1), 1);
            EXPECT_EQ(received, "");
        } else if (c.expected == 0) {
            // Only the end of the notice is compared, because the part before it holds the server
            // time, which changes from run to run.
            EXPECT_NE(received.find("\r\nAuth result: " + std::string(c.resultText) + "\r\n</pre>"),
                      std::string::npos)
                << received;
        } else {
            EXPECT_EQ(received, "");
        }
        // The re-check never asks for credentials: what the client gave is all it has.
        EXPECT_EQ(manager_.Admit(c.user, c.password, client.slot, 1), c.expected == 1 ? 1 : 0);
        // Called for refused rows too, where there is no session to end; the count must be 0
        // either way.
        manager_.EndSession(client.slot);
        EXPECT_EQ(manager_.CountSessions(1), 0);
    }
}

// What a running connection admitted with its credentials loses at the next re-check, with a
// second password account present (so that credentials are always wanted): each change ends
// it with the notice of its reason.
TEST_F(AdmissionTest, RecheckRefusesASessionWhoseRightHasGone) {
    struct Case {
        const char* name;
        // The account as it stands after the change, installed while the session is open.
        Account now;
        const char* resultText;
    };
    const Account alice = ByPassword("alice", "Secret");
    Account disabled = alice;
    disabled.Enable = 0;
    // Same name, different password. The re-check still passes "Secret", which no longer matches,
    // and the expected answer is a plain refusal.
    Account newPassword = ByPassword("alice", "Other");
    const std::vector<Case> cases = {
        {"expired", Expired(alice), "Auto disabled at 2001-02-03 04:05:06"},
        {"schedule ended", WithSchedule(alice, 0), "The client is disabled by time schedule [Closed]"},
        {"service bit removed", WithMask(alice, kKindSocks), "The required service is disabled"},
        {"account disabled", disabled, "Invalid user."},
        {"password changed", newPassword, "Invalid user."},
    };
    const Account other = ByPassword("bob", "pw");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        manager_.SetAccounts({alice, other});
        KindService service(kKindWww);
        Client client(service);
        ASSERT_EQ(manager_.Admit("alice", "Secret", client.slot, 0), 1);
        // A re-check before the change must succeed, which ties the later refusal to the change
        // and not to the re-check itself.
        EXPECT_EQ(manager_.Admit("alice", "Secret", client.slot, 1), 1);
        manager_.SetAccounts({c.now, other});
        EXPECT_EQ(manager_.Admit("alice", "Secret", client.slot, 1), 0);
        EXPECT_NE(client.Received().find("\r\nAuth result: " + std::string(c.resultText) + "\r\n</pre>"),
                  std::string::npos);
        // The manager outlives the slot, which goes away at the end of this pass, so the session
        // is ended first.
        manager_.EndSession(client.slot);
    }
}

TEST_F(AdmissionTest, RefusalNoticeShowsAddressTimeAndDropsTheWaitingRequest) {
    manager_.SetAccounts({ByAddress("far", "10.0.0.1", "10.0.0.9")});
    KindService service(kKindWww);
    Client client(service, "127.0.0.7");
    client.Send("GET http://example.test/ HTTP/1.0\r\n\r\n");
    // Waits up to a second (100 times 10 ms) for the request to reach the server side. Without
    // this, the final check that nothing is pending could pass merely because the request had not
    // arrived yet.
    for (int i = 0; i < 100 && !client.ServerHasPending(); ++i) usleep(10000);
    EXPECT_EQ(manager_.Admit(nullptr, nullptr, client.slot, 0), 0);
    std::string notice = client.Received();
    // rfind with position 0 tests for a prefix. The MAC address field is expected to be empty for
    // this client.
    ASSERT_EQ(notice.rfind("<pre>\r\nIP Address: 127.0.0.7\r\nMAC Address: \r\nServer Time: ", 0), 0u)
        << notice;
    // "YYYY-MM-DD HH:MM:SS" of now.
    std::size_t at = notice.find("Server Time: ") + 13;
    // The 13 skips the label "Server Time: " and 19 is the length of the timestamp, so the rest of
    // the notice starts at + 19.
    std::string when = notice.substr(at, 19);
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char year[16];
    std::snprintf(year, sizeof year, "%04d-", local.tm_year + 1900);
    // Only the year and its dash are compared with the local clock, as seconds may pass between
    // the notice and this check.
    EXPECT_EQ(when.substr(0, 5), year);
    EXPECT_EQ(when[10], ' ');
    EXPECT_EQ(notice.substr(at + 19), "\r\nAuth result: Invalid user.\r\n</pre>");
    // The refusal has read the waiting request away, unlike the notice to external users, which
    // leaves it unread.
    EXPECT_FALSE(client.ServerHasPending());
}

TEST_F(AdmissionTest, DeadSlotIsRefusedSilently) {
    // This account matches the client's address, so a 0 below can come only from the state of the
    // slot: first marked killed, then without a socket.
    manager_.SetAccounts({ByAddress("lan", "127.0.0.1", "127.0.0.1")});
    KindService service(kKindWww);
    Client killed(service);
    killed.slot.state.store(kSlotKilled);
    EXPECT_EQ(manager_.Admit(nullptr, nullptr, killed.slot, 0), 0);
    Client closed(service);
    closed.slot.socket.store(-1);
    EXPECT_EQ(manager_.Admit(nullptr, nullptr, closed.slot, 0), 0);
    EXPECT_EQ(manager_.CountSessions(1), 0);
}

TEST_F(AdmissionTest, PermitAllAdmitsAsUnknown) {
    manager_.AuthModel = 0;
    // Even with no accounts at all the client gets in, and its session is counted under the name
    // "Unknown".
    manager_.SetAccounts({});
    KindService service(kKindWww);
    Client client(service);
    EXPECT_EQ(manager_.Admit(nullptr, nullptr, client.slot, 0), 1);
    EXPECT_EQ(manager_.CountUserSessions("Unknown", 1), 1);
    EXPECT_EQ(manager_.SessionNeedsPassword(client.slot), 0);
    manager_.EndSession(client.slot);
}

// Which interface addresses make a client external: the table up to its first 0 entry, and
// never a loopback address (a client on the proxy machine itself).
TEST_F(AdmissionTest, ExternalClientsByTheAddressTheyReached) {
    struct Case {
        const char* reached;
        std::vector<const char*> table;  // "0" ends it early
        bool external;
    };
    const Case cases[] = {
        {"127.0.0.1", {}, false},
        {"127.200.3.4", {}, false},
        {"192.0.2.1", {}, true},
        {"192.0.2.1", {"10.0.0.1", "192.0.2.1"}, false},
        {"192.0.2.5", {"10.0.0.1", "192.0.2.1"}, true},
        {"192.0.2.1", {"10.0.0.1", "0", "192.0.2.1"}, true},
        {"128.0.0.1", {"10.0.0.1"}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reached);
        std::vector<uint32_t> table;
        for (const char* address : c.table) table.push_back(std::string(address) == "0" ? 0 : Ip(address));
        // Clearing the whole array first puts a 0 behind the copied entries, which ends the table
        // there and keeps addresses of an earlier row out of this one.
        std::memset(gSettings.internalAddresses, 0, sizeof gSettings.internalAddresses);
        std::copy(table.begin(), table.end(), gSettings.internalAddresses);
        EXPECT_EQ(IsExternalLocalAddress(Ip(c.reached)), c.external);
    }

    // With the defaults (an empty table, external users blocked) a local client gets in.
    manager_.AuthModel = 0;
    gSettings.DisableExternalUser = 1;
    std::memset(gSettings.internalAddresses, 0, sizeof gSettings.internalAddresses);
    KindService service(kKindWww);
    Client client(service, "127.0.0.9");
    EXPECT_EQ(manager_.Admit(nullptr, nullptr, client.slot, 0), 1);
    manager_.EndSession(client.slot);
}

// A connection that reached a LAN address of a network namespace the test creates, so that the
// local address of the accepted socket is not a loopback one.
class NamespaceConnection {
  public:
    NamespaceConnection() {
        // Creating a network namespace needs privileges. An early return here or in the thread
        // leaves accepted_ invalid, which Ok() reports, and the test is skipped.
        if (getuid() != 0) return;
        // The thread alone moves into a new namespace; the commands it runs inherit it.
        std::thread inside([this] {
            if (unshare(CLONE_NEWNET) != 0 || !Run("ip link set lo up") ||
                !Run("ip addr add 10.213.9.1/32 dev lo"))
                return;
            UniqueFd listener(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_addr.s_addr = Ip("10.213.9.1");
            socklen_t size = sizeof address;
            // The port is left at 0, so the kernel picks a free one. getsockname writes it back
            // into address, which connect then uses.
            if (bind(listener.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
                listen(listener.Get(), 1) != 0 ||
                getsockname(listener.Get(), reinterpret_cast<sockaddr*>(&address), &size) != 0)
                return;
            connected_ = UniqueFd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
            // Connecting before accepting works on a single thread because the kernel completes
            // the handshake into the listen queue. The sockets stay in the namespace they were
            // created in, so both ends remain usable after this thread has ended.
            if (connect(connected_.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return;
            accepted_ = UniqueFd(accept4(listener.Get(), nullptr, nullptr, SOCK_CLOEXEC));
        });
        inside.join();
    }
    // Accepting is the last step, so a valid descriptor here means that all the steps before it
    // succeeded.
    bool Ok() const { return accepted_.Valid(); }
    int Accepted() const { return accepted_.Get(); }
    int Connected() const { return connected_.Get(); }

  private:
    // The shell started by system() inherits the calling thread's namespace, so this must run on
    // the thread that called unshare. Output is dropped and only exit status 0 counts as success.
    static bool Run(const std::string& command) {
        return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
    }
    UniqueFd connected_, accepted_;
};

TEST_F(AdmissionTest, ExternalClientGetsTheNoticeAndItsRequestStaysUnread) {
    NamespaceConnection connection;
    if (!connection.Ok()) GTEST_SKIP() << "cannot create a network namespace (needs root and iproute2)";
    manager_.AuthModel = 0;
    gSettings.DisableExternalUser = 1;
    std::memset(gSettings.internalAddresses, 0, sizeof gSettings.internalAddresses);
    KindService service(kKindWww);
    JobSlot slot;
    slot.state.store(kSlotRunning);
    // The slot merely borrows the descriptor; connection keeps ownership and has to outlive the
    // slot's use.
    slot.socket.store(connection.Accepted());
    slot.service = &service;
    slot.clientAddress.sin_family = AF_INET;
    slot.clientAddress.sin_addr.s_addr = Ip("10.213.9.1");
    const std::string request = "GET / HTTP/1.0\r\n\r\n";
    ASSERT_EQ(send(connection.Connected(), request.data(), request.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(request.size()));
    EXPECT_EQ(manager_.Admit(nullptr, nullptr, slot, 0), 0);
    char buffer[512] = {};
    pollfd entry{connection.Connected(), POLLIN, 0};
    // The three second limit keeps the recv below from blocking forever if no notice comes.
    ASSERT_EQ(poll(&entry, 1, 3000), 1);
    ssize_t n = recv(connection.Connected(), buffer, sizeof buffer - 1, 0);
    // A failed recv returns -1, which is turned into length 0 so that the comparison fails instead
    // of building a string of enormous size.
    EXPECT_EQ(std::string(buffer, n > 0 ? static_cast<std::size_t>(n) : 0),
              "<pre>\r\nThe proxy server blocks the external users' connections. Your IP address is "
              "10.213.9.1.\r\n</pre>");
    char byte;
    // MSG_PEEK leaves the byte in the queue and MSG_DONTWAIT returns at once when there is none,
    // so 1 proves that the request is still there.
    EXPECT_EQ(recv(connection.Accepted(), &byte, 1, MSG_PEEK | MSG_DONTWAIT), 1);  // left unread

    // Listed as a LAN address, the same connection is admitted.
    gSettings.internalAddresses[0] = Ip("10.213.9.1");
    EXPECT_EQ(manager_.Admit(nullptr, nullptr, slot, 0), 1);
    manager_.EndSession(slot);
}

TEST_F(AdmissionTest, TranslatedNoticesCannotMisuseTheFormat) {
    // The translated reason is full of conversion specifiers, and the translated notice asks for
    // six strings where the original has four.
    environment_.Dir().Write("Language/Test.ini",
                             "[String]\nInvalid user.=%n%s%d%x unknown\n"
                             "<pre>\\r\\nIP Address: %s\\r\\nMAC Address: %s\\r\\nServer Time: %s\\r\\nAuth "
                             "result: %s\\r\\n</pre>=[%s|%s|%s|%s|%s|%s]\n");
    environment_.Dir().Write("Qorvane.ini", "[System]\nLanguage=Test\n");
    manager_.SetAccounts({});
    KindService service(kKindTelnet);
    Client client(service, "127.0.0.5");
    EXPECT_EQ(manager_.Admit(nullptr, nullptr, client.slot, 0), 0);
    std::string notice = client.Received();
    ASSERT_EQ(notice.rfind("[127.0.0.5||", 0), 0u) << notice;
    EXPECT_NE(notice.find("|%n%s%d%x unknown||]"), std::string::npos) << notice;  // a value, not a pattern
}

// The index that skips accounts must take the same account as the rules read one by one.
TEST_F(AdmissionTest, LargeListsTakeTheFirstAccountThatFits) {
    // The fixed seed gives the same lists and trials on every run, so a failure can be repeated.
    std::mt19937 random(7);
    std::vector<Account> accounts;
    // 600 accounts share 40 names, so duplicates with different passwords, ranges and rights are
    // common and the list order matters.
    for (int i = 0; i < 600; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "u%d", static_cast<int>(random() % 40));
        Account a = MakeAccount(name);
        a.EnableIPAddress = random() % 3 == 0;
        a.EnableUserPassword = random() % 2;
        uint32_t low = 0x7F000000u + random() % 40;
        a.IPAddressLow = htonl(low);
        // The arithmetic is done in host byte order. The high end is low - 1 to low + 6, so when
        // the random part is 0 the range is reversed and matches no address.
        a.IPAddressHigh = htonl(low + random() % 8 - 1);
        std::snprintf(a.Password, sizeof a.Password, "p%d", static_cast<int>(random() % 3));
        a.Enable = random() % 8 != 0;
        a.IsGroup = random() % 16 == 0;
        a.MaxConn = random() % 16 == 0 ? 0 : -1;
        a.ServiceMask = random() % 6 == 0 ? static_cast<uint32_t>(kKindFtp) : kAllServices;
        accounts.push_back(a);
    }
    manager_.SetAccounts(accounts);
    KindService service(kKindWww);
    for (int trial = 0; trial < 300; ++trial) {
        char address[32], user[32], password[32];
        std::snprintf(address, sizeof address, "127.0.0.%d", static_cast<int>(random() % 48));
        // The capital U against the stored "u" checks that user names are compared without regard
        // to case.
        std::snprintf(user, sizeof user, "U%d", static_cast<int>(random() % 40));
        std::snprintf(password, sizeof password, "p%d", static_cast<int>(random() % 3));
        const bool withCredentials = trial % 2 == 0;
        uint32_t ip = ntohl(Ip(address));
        int expected = 0;
        std::string expectedName;
        bool credentialsWanted = false, credentialsAccepted = false;
        // The reference answer, found by a plain walk in list order. It must follow the same rules
        // as Admit, so a change to those rules has to be made here too.
        for (const Account& a : accounts) {
            if (!a.Enable || a.IsGroup || a.MaxConn == 0) continue;
            if (a.EnableIPAddress && (ip < ntohl(a.IPAddressLow) || ip > ntohl(a.IPAddressHigh))) continue;
            if (a.EnableUserPassword) {
                // Reached only after the address check, so a password account that does not cover
                // the client's address does not cause credentials to be asked for.
                credentialsWanted = true;
                if (!withCredentials || strcasecmp(user, a.UserName) != 0 ||
                    std::strcmp(password, a.Password) != 0)
                    continue;
                // Set before the service check: right credentials on an account without the web
                // bit lead to 0, not to another request for credentials.
                credentialsAccepted = true;
            } else if (!a.EnableIPAddress) {
                continue;
            }
            if ((a.ServiceMask & kKindWww) == 0) continue;
            expected = 1;
            expectedName = a.UserName;
            break;
        }
        if (expected == 0 && credentialsWanted && !credentialsAccepted) expected = -1;
        SCOPED_TRACE(std::string(address) + " " + user + " " + password);
        Client client(service, address);
        ASSERT_EQ(manager_.Admit(withCredentials ? user : nullptr, withCredentials ? password : nullptr,
                                 client.slot, 0),
                  expected);
        if (expected == 1) {
            ASSERT_EQ(manager_.CountUserSessions(expectedName.c_str(), 1), 1);
            // Names repeat between trials, so a session left open would spoil the later counts of
            // 1.
            manager_.EndSession(client.slot);
        }
    }
}

// A clock that runs only when admission sleeps; the hook sees each virtual moment.
class VirtualClock {
  public:
    // Installs a time source and a sleep function that both refer to this object.
    explicit VirtualClock(std::function<void(int64_t)> onSleep = nullptr) : onSleep_(std::move(onSleep)) {
        SetAdmissionClockForTests([this] { return now_.load(); },
                                  [this](int ms) {
                                      // Time moves first and the hook runs afterwards, on the
                                      // thread that is sleeping inside Admit. The sleep itself
                                      // returns without any real delay.
                                      now_ += ms;
                                      if (onSleep_) onSleep_(now_.load());
                                  });
    }
    // The installed functions hold a pointer to this object, so they are removed before it goes
    // away.
    ~VirtualClock() { SetAdmissionClockForTests(nullptr, nullptr); }
    int64_t Now() const { return now_.load(); }

  private:
    // An arbitrary starting point; the tests subtract the same 1000000 to get the time waited.
    std::atomic<int64_t> now_{1000000};
    std::function<void(int64_t)> onSleep_;
};

TEST_F(AdmissionTest, ConnectionLimitWaitsForAFreeConnection) {
    Account limited = ByAddress("bob", "127.0.0.1", "127.0.0.1");
    limited.MaxConn = 1;
    manager_.SetAccounts({limited});
    KindService service(kKindWww);
    Client first(service);
    ASSERT_EQ(manager_.Admit(nullptr, nullptr, first.slot, 0), 1);
    // Re-checking the one connection of the account does not count it against itself.
    EXPECT_EQ(manager_.Admit(nullptr, nullptr, first.slot, 1), 1);

    Client second(service);
    // The first connection ends after 10 s of the second's wait.
    const int64_t start = 1000000;
    VirtualClock clock([&](int64_t now) {
        // Runs inside the second client's Admit, so the wait has to let other sessions end while
        // it sleeps.
        if (now - start >= 10000) manager_.EndSession(first.slot);
    });
    EXPECT_EQ(manager_.Admit(nullptr, nullptr, second.slot, 0), 1);
    EXPECT_GE(clock.Now() - start, 10000);
    // The freed connection must be noticed within a second of virtual time. A wait that looked too
    // rarely would fail here.
    EXPECT_LT(clock.Now() - start, 11000);
    EXPECT_EQ(manager_.CountUserSessions("bob", 1), 1);
    EXPECT_EQ(second.Received(50), "");
}

TEST_F(AdmissionTest, ConnectionLimitRefusesAfterThirtySeconds) {
    Account limited = ByAddress("bob", "127.0.0.1", "127.0.0.1");
    limited.MaxConn = 2;
    manager_.SetAccounts({limited});
    KindService service(kKindWww);
    Client first(service), second(service), third(service);
    ASSERT_EQ(manager_.Admit(nullptr, nullptr, first.slot, 0), 1);
    ASSERT_EQ(manager_.Admit(nullptr, nullptr, second.slot, 0), 1);
    VirtualClock clock;
    third.Send("GET / HTTP/1.0\r\n\r\n");
    for (int i = 0; i < 100 && !third.ServerHasPending(); ++i) usleep(10000);
    EXPECT_EQ(manager_.Admit(nullptr, nullptr, third.slot, 0), 0);
    EXPECT_GE(clock.Now() - 1000000, 30000);
    // Together with the lower bound this allows at most half a second of overshoot past the thirty
    // seconds.
    EXPECT_LE(clock.Now() - 1000000, 30500);
    EXPECT_EQ(third.Received(),
              "<pre>\r\nThe account [bob] has been limited to 2 connections. Please try later.\r\n</pre>");
    EXPECT_FALSE(third.ServerHasPending());
    EXPECT_EQ(manager_.CountUserSessions("bob", 1), 2);
}

// A re-check waiting for a free connection ends, without a notice, when the loop stops or the
// connection's service stops.
TEST_F(AdmissionTest, RecheckConnectionLimitWaitEndsOnTheStop) {
    for (const bool stopTheLoop : {true, false}) {
        SCOPED_TRACE(stopTheLoop ? "loop stopped" : "service stopped");
        manager_.SetAccounts({ByAddress("bob", "127.0.0.1", "127.0.0.1")});
        KindService service(kKindWww);
        Client first(service), second(service);
        ASSERT_EQ(manager_.Admit(nullptr, nullptr, first.slot, 0), 1);
        // No limit is hit yet, so both connections get in. The limit of 1 comes afterwards, which
        // leaves each of them with one other connection too many at its re-check.
        ASSERT_EQ(manager_.Admit(nullptr, nullptr, second.slot, 0), 1);
        Account limited = ByAddress("bob", "127.0.0.1", "127.0.0.1");
        limited.MaxConn = 1;  // lowered below the open connections
        manager_.SetAccounts({limited});

        // Sets the running flag without starting the loop, as the test itself calls the re-check
        // below.
        AccountManagerAccess::SetRunning(manager_, true);
        const int64_t start = 1000000;
        VirtualClock clock([&](int64_t now) {
            // For the first five seconds the wait goes on undisturbed; after that one of the two
            // stop conditions is set, depending on the pass.
            if (now - start < 5000) return;
            if (stopTheLoop)
                AccountManagerAccess::SetRunning(manager_, false);
            else
                service.MarkStopped();
        });
        std::vector<SessionCopy> copies = AccountManagerAccess::CopySessions(manager_);
        ASSERT_EQ(copies.size(), 2u);
        for (SessionCopy& copy : copies) AccountManagerAccess::RecheckSession(manager_, copy);
        // The bound covers both re-checks together: the stop at 5 s ends the wait in progress, and
        // a later re-check must not begin a full wait of its own.
        EXPECT_LT(clock.Now() - start, 6000);
        EXPECT_EQ(first.Received(50), "");
        EXPECT_EQ(second.Received(50), "");
        // In the pass that stops the service the flag is still set, so it is cleared before the
        // sessions end.
        AccountManagerAccess::SetRunning(manager_, false);
        manager_.EndSession(first.slot);
        manager_.EndSession(second.slot);
    }
}

TEST_F(AdmissionTest, ConnectionLimitWaitEndsSilentlyWhenTheSlotIsKilled) {
    Account limited = ByAddress("bob", "127.0.0.1", "127.0.0.1");
    limited.MaxConn = 1;
    manager_.SetAccounts({limited});
    KindService service(kKindWww);
    Client first(service), second(service);
    ASSERT_EQ(manager_.Admit(nullptr, nullptr, first.slot, 0), 1);
    VirtualClock clock([&](int64_t now) {
        // Kills the waiting slot, not the one that holds the connection, so no place ever becomes
        // free and the result must be 0.
        if (now - 1000000 >= 5000) second.slot.state.store(kSlotKilled);
    });
    EXPECT_EQ(manager_.Admit(nullptr, nullptr, second.slot, 0), 0);
    EXPECT_LT(clock.Now() - 1000000, 6000);
    EXPECT_EQ(second.Received(50), "");
}

}  // namespace
