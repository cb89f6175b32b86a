// Client identification against real components: a NetBIOS responder written for the test, a
// client in a network namespace behind a veth pair (its MAC from the neighbour table), a PAM
// service with a password file, and this host's addresses inside a namespace of the test.
#include "accounts/client_identification.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "access_fixture.h"
#include "accounts/account_manager.h"
#include "accounts/identity_state.h"
#include "platform/local_addresses.h"
#include "runtime/unique_fd.h"

namespace {

using namespace access_testing;

constexpr int kTestNetbiosWaitUs = 200000;

bool Run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

std::string Output(const std::string& command) {
    std::string text;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[512];
        while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) text += buffer;
        pclose(pipe);
    }
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
}

// A node-status responder on 127.0.0.1: answers each well-formed request with `names` and the
// MAC 00:1a:2b:3c:4d:5e, or with a reply cut short when truncated is set.
class NetbiosResponder {
  public:
    explicit NetbiosResponder(std::vector<std::string> names) : names_(std::move(names)) {
        sock_.Reset(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
        sockaddr_in address = testing_support::Loopback(0);
        bind(sock_.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address);
        socklen_t size = sizeof address;
        getsockname(sock_.Get(), reinterpret_cast<sockaddr*>(&address), &size);
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { Serve(); });
        SetNetbiosForTests(port_, kTestNetbiosWaitUs);
    }
    ~NetbiosResponder() {
        running_ = false;
        thread_.join();
        SetNetbiosForTests(0, 0);
    }
    int Requests() const { return requests_.load(); }
    int BadRequests() const { return badRequests_.load(); }
    void Truncate() { truncated_ = true; }

  private:
    static std::vector<unsigned char> ExpectedRequest() {
        std::vector<unsigned char> r = {0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 32, 'C', 'K'};
        r.insert(r.end(), 30, 'A');
        r.insert(r.end(), {0, 0, 0x21, 0, 1});
        return r;
    }

    std::vector<unsigned char> Answer() const {
        std::vector<unsigned char> a = {0, 0, 0x84, 0, 0, 0, 0, 1, 0, 0, 0, 0, 32, 'C', 'K'};
        a.insert(a.end(), 30, 'A');
        a.insert(a.end(), {0, 0, 0x21, 0, 1, 0, 0, 0, 0, 0, 0});
        // Offset 56: the number of names, then 18 bytes per name, then the MAC.
        a.push_back(static_cast<unsigned char>(names_.size()));
        for (const std::string& name : names_) {
            std::string padded = name;
            padded.resize(15, ' ');
            a.insert(a.end(), padded.begin(), padded.end());
            a.insert(a.end(), {0x00, 0x04, 0x00});
        }
        a.insert(a.end(), {0x00, 0x1a, 0x2b, 0x3c, 0x4d, 0x5e});
        a.insert(a.end(), 40, 0);  // statistics
        if (truncated_) a.resize(57 + 18 * names_.size() + 3);
        return a;
    }

    void Serve() {
        while (running_) {
            pollfd entry{sock_.Get(), POLLIN, 0};
            if (poll(&entry, 1, 50) != 1) continue;
            unsigned char request[1024];
            sockaddr_in from{};
            socklen_t size = sizeof from;
            ssize_t n =
                recvfrom(sock_.Get(), request, sizeof request, 0, reinterpret_cast<sockaddr*>(&from), &size);
            if (n <= 0) continue;
            ++requests_;
            if (std::vector<unsigned char>(request, request + n) != ExpectedRequest()) {
                ++badRequests_;
                continue;
            }
            std::vector<unsigned char> answer = Answer();
            sendto(sock_.Get(), answer.data(), answer.size(), 0, reinterpret_cast<sockaddr*>(&from), size);
        }
    }

    std::vector<std::string> names_;
    UniqueFd sock_;
    int port_ = 0;
    std::atomic<bool> running_{true};
    std::atomic<bool> truncated_{false};
    std::atomic<int> requests_{0};
    std::atomic<int> badRequests_{0};
    std::thread thread_;
};

TEST(NetbiosTest, NodeStatusGivesTheMacAndTheComputerName) {
    NetbiosResponder responder({"QORVTEST-PC", "WORKGROUP"});
    char mac[kMacTextSize] = {};
    char name[32] = {};
    ASSERT_TRUE(QueryNetbiosMac(Ip("127.0.0.1"), mac, name, sizeof name));
    EXPECT_STREQ(mac, "001a2b3c4d5e");
    EXPECT_STREQ(name, "QORVTEST-PC");
    EXPECT_EQ(responder.BadRequests(), 0);

    // A short name buffer is cut, never overrun.
    char tiny[5];
    ASSERT_TRUE(QueryNetbiosMac(Ip("127.0.0.1"), mac, tiny, sizeof tiny));
    EXPECT_STREQ(tiny, "QORV");
    responder.Truncate();
    EXPECT_FALSE(QueryNetbiosMac(Ip("127.0.0.1"), mac, name, sizeof name));
}

TEST(NetbiosTest, AnswerWithoutNamesAndSilentHosts) {
    {
        NetbiosResponder responder({});
        char mac[kMacTextSize] = {};
        char name[32] = "x";
        ASSERT_TRUE(QueryNetbiosMac(Ip("127.0.0.1"), mac, name, sizeof name));
        EXPECT_STREQ(mac, "001a2b3c4d5e");
        EXPECT_STREQ(name, "");
    }
    // Nobody listens: no answer, and no neighbour entry for a local address either.
    SetNetbiosForTests(testing_support::FreePort(), kTestNetbiosWaitUs);
    char mac[kMacTextSize] = {};
    EXPECT_FALSE(QueryNetbiosMac(Ip("127.0.0.1"), mac, nullptr, 0));
    EXPECT_FALSE(QueryArpMac(Ip("127.0.0.1"), mac));
    SetNetbiosForTests(0, 0);
}

TEST(MacAdmissionTest, LookUpsAreCachedForTenMinutesAndOnlyForMatches) {
    AccessEnvironment environment;
    NetbiosResponder responder({"PC"});
    std::atomic<int64_t> now{5000000};
    SetAdmissionClockForTests([&] { return now.load(); }, [&](int ms) { now += ms; });
    AccountManager manager;
    manager.AuthModel = 1;
    Account other1 = MakeAccount("other1"), other2 = MakeAccount("other2"), mine = MakeAccount("mine");
    for (Account* a : {&other1, &other2, &mine}) a->EnableMACAddress = 1;
    std::snprintf(other1.MACAddress, sizeof other1.MACAddress, "001a2b3c4d5f");
    std::snprintf(other2.MACAddress, sizeof other2.MACAddress, "ffffffffffff");
    std::snprintf(mine.MACAddress, sizeof mine.MACAddress, "001A2B3C4D5E");
    KindService web(kKindWww);

    // Two accounts that do not match: one look-up for the admission, and nothing cached.
    manager.SetAccounts({other1, other2});
    for (int round = 1; round <= 2; ++round) {
        Client client(web);
        EXPECT_EQ(manager.Admit(nullptr, nullptr, client.slot, 0), 0);
        EXPECT_NE(client.Received().find("\r\nMAC Address: 001a2b3c4d5e\r\n"), std::string::npos);
        EXPECT_EQ(responder.Requests(), round);
    }
    manager.SetAccounts({other1, mine});
    for (int i = 0; i < 3; ++i) {
        Client client(web);
        EXPECT_EQ(manager.Admit(nullptr, nullptr, client.slot, 0), 1);
        EXPECT_EQ(manager.CountUserSessions("mine", 1), 1);
        manager.EndSession(client.slot);
    }
    EXPECT_EQ(responder.Requests(), 3);  // the match was cached
    now += 600001;
    Client client(web);
    EXPECT_EQ(manager.Admit(nullptr, nullptr, client.slot, 0), 1);
    EXPECT_EQ(responder.Requests(), 4);  // the cache was cleared
    EXPECT_EQ(responder.BadRequests(), 0);
}

// A network namespace held by a sleeping process and entered through /proc/PID/ns/net (nsenter,
// setns), never through "ip netns", which needs a mount namespace of its own and fails where /
// is not a mount point, as in a chroot. The namespace ends with its process.
class HeldNetworkNamespace {
  public:
    HeldNetworkNamespace() : holder_({"unshare", "-n", "sleep", "600"}) {
        if (getuid() != 0 || holder_.Pid() <= 0) return;
        pid_ = std::to_string(holder_.Pid());
        struct stat mine {};
        if (stat("/proc/self/ns/net", &mine) != 0) return;
        // unshare(1) has made the namespace once its process's differs from ours.
        for (int i = 0; i < 300 && !ok_; ++i) {
            struct stat theirs {};
            ok_ = stat(NetPath().c_str(), &theirs) == 0 && theirs.st_ino != mine.st_ino;
            if (!ok_) usleep(10000);
        }
    }
    bool Ok() const { return ok_; }
    const std::string& Pid() const { return pid_; }
    std::string NetPath() const { return "/proc/" + pid_ + "/ns/net"; }
    // A command line run inside the namespace.
    std::string Inside(const std::string& command) const { return "nsenter -t " + pid_ + " -n " + command; }

  private:
    testing_support::ChildProcess holder_;
    std::string pid_;
    bool ok_ = false;
};

// A network namespace joined to this host by a veth pair: host 10.213.0.1, client 10.213.0.2.
class VethClientNetwork {
  public:
    VethClientNetwork() {
        const std::string id = std::to_string(getpid());
        host_ = "qvh" + id;
        peer_ = "qvc" + id;
        ok_ = ns_.Ok() && Run("ip link add " + host_ + " type veth peer name " + peer_ + " netns " + ns_.Pid()) &&
              Run("ip addr add 10.213.0.1/30 dev " + host_) && Run("ip link set " + host_ + " up") &&
              Run(ns_.Inside("ip addr add 10.213.0.2/30 dev " + peer_)) &&
              Run(ns_.Inside("ip link set " + peer_ + " up")) && Run(ns_.Inside("ip link set lo up"));
        // /sys shows this host's interfaces under nsenter, so the address comes from ip.
        if (ok_) {
            const std::string link = Output(ns_.Inside("ip -o link show dev " + peer_));
            const std::size_t at = link.find("link/ether ");
            if (at != std::string::npos) peerMac_ = link.substr(at + 11, 17);
        }
    }
    ~VethClientNetwork() { Run("ip link del " + host_); }
    bool Ok() const { return ok_ && peerMac_.size() == 17; }
    // argv that runs a command inside the client's namespace.
    std::vector<std::string> Inside() const { return {"nsenter", "-t", ns_.Pid(), "-n"}; }
    bool ForgetNeighbours() { return Run("ip neigh flush dev " + host_); }
    // "aa:bb:..." without the colons.
    std::string PeerMacText() const {
        std::string text;
        for (char c : peerMac_)
            if (c != ':') text += c;
        return text;
    }

  private:
    HeldNetworkNamespace ns_;
    std::string host_, peer_, peerMac_;
    bool ok_ = false;
};

TEST(MacAdmissionTest, ClientInANamespaceIsKnownByItsVethMac) {
    VethClientNetwork network;
    if (!network.Ok())
        GTEST_SKIP() << "cannot create a network namespace with a veth pair (needs root and iproute2)";
    AccessEnvironment environment;
    SetNetbiosForTests(testing_support::FreePort(), kTestNetbiosWaitUs);  // nobody answers NetBIOS there

    UniqueFd listener(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = Ip("10.213.0.1");
    ASSERT_EQ(bind(listener.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(listener.Get(), 4), 0);
    socklen_t size = sizeof address;
    getsockname(listener.Get(), reinterpret_cast<sockaddr*>(&address), &size);
    const std::string port = std::to_string(ntohs(address.sin_port));
    std::vector<std::string> argv = network.Inside();
    for (const std::string& word :
         {std::string("timeout"), std::string("20"), std::string("bash"), std::string("-c"),
          "exec 3<>/dev/tcp/10.213.0.1/" + port + "; cat <&3 >/dev/null"})
        argv.push_back(word);
    testing_support::ChildProcess client(argv);
    pollfd entry{listener.Get(), POLLIN, 0};
    ASSERT_EQ(poll(&entry, 1, 10000), 1) << "the namespace client did not connect";
    JobSlot slot;
    size = sizeof slot.clientAddress;
    UniqueFd accepted(
        accept4(listener.Get(), reinterpret_cast<sockaddr*>(&slot.clientAddress), &size, SOCK_CLOEXEC));
    ASSERT_TRUE(accepted.Valid());
    KindService web(kKindWww);
    slot.state.store(kSlotRunning);
    slot.socket.store(accepted.Get());
    slot.service = &web;
    ASSERT_EQ(slot.ClientIp(), Ip("10.213.0.2"));

    Account mine = MakeAccount("veth-client");
    mine.EnableMACAddress = 1;
    std::snprintf(mine.MACAddress, sizeof mine.MACAddress, "%s", network.PeerMacText().c_str());
    Account other = mine;
    std::snprintf(other.UserName, sizeof other.UserName, "someone-else");
    std::snprintf(other.MACAddress, sizeof other.MACAddress, "020000000001");
    {
        AccountManager manager;
        manager.AuthModel = 1;
        manager.SetAccounts({mine});
        EXPECT_EQ(manager.Admit(nullptr, nullptr, slot, 0), 1);
        EXPECT_EQ(manager.CountUserSessions("veth-client", 1), 1);
        manager.EndSession(slot);
    }
    {
        AccountManager manager;
        manager.AuthModel = 1;
        manager.SetAccounts({other});
        EXPECT_EQ(manager.Admit(nullptr, nullptr, slot, 0), 0);
        EXPECT_EQ(manager.CountSessions(1), 0);
    }
    // With the table emptied, the probe makes the kernel ask again.
    ASSERT_TRUE(network.ForgetNeighbours());
    char mac[kMacTextSize] = {};
    ASSERT_TRUE(QueryArpMac(Ip("10.213.0.2"), mac));
    EXPECT_EQ(std::string(mac), network.PeerMacText());
    SetNetbiosForTests(0, 0);
}

std::string FindPamModule(const char* name) {
    for (const char* dir : {"/lib/x86_64-linux-gnu/security/", "/usr/lib/x86_64-linux-gnu/security/",
                            "/lib/aarch64-linux-gnu/security/", "/usr/lib/aarch64-linux-gnu/security/",
                            "/lib/security/", "/usr/lib/security/"}) {
        std::string path = std::string(dir) + name;
        if (access(path.c_str(), R_OK) == 0) return path;
    }
    return "";
}

// A PAM service of the test that checks passwords against a password file it writes.
class PamService {
  public:
    PamService() {
        name_ = "qorvane-test-" + std::to_string(getpid());
        path_ = "/etc/pam.d/" + name_;
        if (getuid() != 0 || FindPamModule("pam_pwdfile.so").empty()) return;
        std::string hash = Output("mkpasswd -m sha-512 right-password 2>/dev/null");
        if (hash.rfind("$6$", 0) != 0) return;
        // root is a system user (primary group root) whom the file gives the test's password.
        dir_.Write("passwd", "alice:" + hash + "\nroot:" + hash + "\n");
        std::FILE* file = std::fopen(path_.c_str(), "w");
        if (file == nullptr) return;
        std::fprintf(file,
                     "auth required pam_pwdfile.so pwdfile=%s nodelay\naccount required pam_permit.so\n",
                     dir_.File("passwd").c_str());
        std::fclose(file);
        ok_ = true;
        SetLogonServiceForTests(name_.c_str());
    }
    ~PamService() {
        SetLogonServiceForTests(nullptr);
        std::remove(path_.c_str());
    }
    bool Ok() const { return ok_; }

  private:
    testing_support::TempDir dir_;
    std::string name_, path_;
    bool ok_ = false;
};

// The crypt interceptor of AddressSanitizer and ThreadSanitizer binds to libcrypt at start-up;
// when PAM loads it later (through pam_pwdfile), the interceptor calls a null function.
bool SanitizerBreaksLateCrypt() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    void* loaded = dlopen("libcrypt.so.1", RTLD_NOW | RTLD_NOLOAD);
    if (loaded != nullptr) dlclose(loaded);
    return loaded == nullptr;
#else
    return false;
#endif
}

TEST(LogonTest, SystemLogonThroughPam) {
    if (SanitizerBreaksLateCrypt())
        GTEST_SKIP() << "the sanitizer cannot intercept crypt from a PAM module";
    PamService pam;
    if (!pam.Ok()) GTEST_SKIP() << "needs root, libpam-pwdfile and mkpasswd (package whois)";
    struct Case {
        const char* domain;
        const char* user;
        const char* password;
        bool accepted;
    };
    const Case cases[] = {
        {".", "alice", "right-password", true},       {"", "alice", "right-password", true},
        {".", "alice", "wrong-password", false},      {".", "alice", "", false},
        {".", "ALICE", "right-password", false},      {".", "bob", "right-password", false},
        {"OFFICE", "alice", "right-password", false},
        // A named domain is the group of the listing; PAM checks the plain user name.
        {"root", "root", "right-password", true},     {"root", "root", "wrong-password", false},
        {"root", "alice", "right-password", false},   // not a member of the group
        {"no-such-group", "root", "right-password", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.domain) + "/" + c.user + "/" + c.password);
        EXPECT_EQ(CheckWindowsLogon(c.domain, c.user, c.password), c.accepted);
    }

    // Accounts marked for the system logon are checked through it while NTUserAuth is on.
    AccessEnvironment environment;
    AccountManager manager;
    manager.AuthModel = 1;
    manager.SetAccounts({ByPassword("alice", kSystemPasswordMarker)});
    KindService web(kKindWww);
    Client client(web);
    EXPECT_EQ(manager.Admit("alice", "right-password", client.slot, 0), -1);
    manager.NTUserAuth = 1;
    EXPECT_EQ(manager.Admit("alice", "wrong-password", client.slot, 0), -1);
    EXPECT_EQ(manager.Admit("alice", kSystemPasswordMarker, client.slot, 0), -1);
    EXPECT_EQ(manager.Admit("alice", "right-password", client.slot, 0), 1);
}

// A network namespace with its own interfaces; Detect runs on a thread that joined it.
class AddressNamespace {
  public:
    AddressNamespace() {
        ok_ = ns_.Ok() && Run(ns_.Inside("ip link add qva type veth peer name qvb")) &&
              Run(ns_.Inside("ip link set qva up")) && Run(ns_.Inside("ip link set qvb up"));
    }
    bool Ok() const { return ok_; }
    bool Add(const char* address, const char* device) {
        return Run(ns_.Inside(std::string("ip addr add ") + address + " dev " + device));
    }
    // Runs DetectLocalAddresses(autoDetect) inside the namespace.
    bool Detect(int autoDetect) {
        bool joined = false;
        std::thread inside([&] {
            UniqueFd fd(open(ns_.NetPath().c_str(), O_RDONLY | O_CLOEXEC));
            if (!fd.Valid() || setns(fd.Get(), CLONE_NEWNET) != 0) return;
            joined = true;
            DetectLocalAddresses(autoDetect);
        });
        inside.join();
        return joined;
    }

  private:
    HeldNetworkNamespace ns_;
    bool ok_ = false;
};

TEST(LocalAddressesTest, AddressTableFromTheInterfaces) {
    AddressNamespace ns;
    if (!ns.Ok()) GTEST_SKIP() << "cannot create a network namespace (needs root and iproute2)";
    AccessEnvironment environment;
    gSettings.WebSitesCheckInternet[0] = '\0';
    uint32_t* internal = gSettings.internalAddresses;

    // No address at all: both ends of the table are empty.
    gSettings.externalAddress = Ip("192.0.2.9");
    internal[0] = Ip("192.0.2.8");
    ASSERT_TRUE(ns.Detect(0));
    EXPECT_EQ(gSettings.externalAddress, 0u);
    EXPECT_EQ(internal[0], 0u);

    // A single address is both external and internal.
    ASSERT_TRUE(ns.Add("10.213.1.1/24", "qva"));
    internal[0] = Ip("192.0.2.8");
    internal[1] = Ip("192.0.2.7");
    ASSERT_TRUE(ns.Detect(0));
    EXPECT_EQ(gSettings.externalAddress, Ip("10.213.1.1"));
    EXPECT_EQ(internal[0], Ip("10.213.1.1"));
    EXPECT_EQ(internal[1], 0u);

    // Two addresses without detection: the one not listed as LAN is the external one.
    ASSERT_TRUE(ns.Add("10.213.2.1/24", "qvb"));
    ASSERT_TRUE(ns.Detect(0));
    EXPECT_EQ(gSettings.externalAddress, Ip("10.213.2.1"));
    EXPECT_EQ(internal[0], Ip("10.213.1.1"));
    EXPECT_EQ(internal[1], 0u);

    // With detection and no site to reach: not on line, every address is a LAN address.
    ASSERT_TRUE(ns.Detect(1));
    EXPECT_EQ(gSettings.externalAddress, 0u);
    // In the order of the interfaces.
    EXPECT_TRUE((internal[0] == Ip("10.213.1.1") && internal[1] == Ip("10.213.2.1")) ||
                (internal[0] == Ip("10.213.2.1") && internal[1] == Ip("10.213.1.1")));
    EXPECT_EQ(internal[2], 0u);
}

// Detection replaces the table while admissions read it: a listed LAN address is never seen as
// external in between (ThreadSanitizer checks the rest).
TEST(LocalAddressesTest, RedetectionNeverShowsAHalfBuiltTable) {
    AccessEnvironment environment;
    uint32_t found[kMaxInternalAddresses] = {};
    if (ListLocalAddresses(found, kMaxInternalAddresses) == 0) GTEST_SKIP() << "no interface address";
    gSettings.SetInternalAddresses(found, 1);  // without detection the listed table stays
    DetectLocalAddresses(0);
    uint32_t table[kMaxInternalAddresses + 1] = {};
    gSettings.CopyInternalAddresses(table);
    ASSERT_NE(table[0], 0u);
    std::atomic<bool> done{false};
    std::atomic<int> external{0};
    std::thread reader([&] {
        while (!done.load()) external += IsExternalLocalAddress(table[0]) ? 1 : 0;
    });
    for (int i = 0; i < 300; ++i) DetectLocalAddresses(0);
    done = true;
    reader.join();
    EXPECT_EQ(external.load(), 0);
}

}  // namespace
