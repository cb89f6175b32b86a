/*
 * These tests connect a socket to a destination through ConnectUpstream, either directly or by way
 * of an HTTP or SOCKS5 proxy, and then prove the path by sending bytes through it. The destination
 * is an echo server, so a working tunnel returns exactly what was sent. Real proxies cover the
 * ordinary exchanges and are skipped where they are not installed; scripted peers supply fixed,
 * odd or broken replies and record what the connector sent. A script runs on its own thread, so a
 * test joins it before reading what it recorded. The idle timeout is restored after each test
 * because it outlives the service.
 */
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "config/runtime_mirrors.h"
#include "config/settings.h"
#include "runtime/listening_service.h"
#include "runtime/unique_fd.h"
#include "support/test_support.h"

namespace {

using namespace std::chrono_literals;
using testing_support::ChildProcess;
using testing_support::CommandExists;
using testing_support::FreePort;
using testing_support::ListenLoopback;
using testing_support::TempDir;
using testing_support::WaitForPort;

class ConnectorService : public ListeningService {
  public:
    // No listener is started here, so the flag is set directly; the connector's waits give up once
    // it is cleared, which the stop tests use.
    ConnectorService() { running = 1; }
    ~ConnectorService() override { running = 0; }
    void HandleConnection(JobSlot&) override {}
    void SetRunning(bool on) { running = on ? 1 : 0; }
};

// Never takes more than count bytes, so whatever follows stays in the socket for the next read.
// The result is shorter when the peer closes or stays silent for waitMs. That limit applies to
// each wait and not to the whole call. Scripts also use it with a count of 1 just to hold a
// connection open until the test sends something.
std::string TakeUpTo(int fd, std::size_t count, int waitMs = 3000) {
    std::string got;
    char chunk[4096];
    while (got.size() < count) {
        pollfd entry{fd, POLLIN, 0};
        if (poll(&entry, 1, waitMs) <= 0) break;
        ssize_t n = recv(fd, chunk, std::min(sizeof chunk, count - got.size()), 0);
        if (n <= 0) break;
        got.append(chunk, static_cast<std::size_t>(n));
    }
    return got;
}

// The result is ignored on purpose: a script may write to a connector that has already given up,
// and MSG_NOSIGNAL keeps that from raising SIGPIPE.
void Put(int fd, const std::string& bytes) { send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL); }

// The destination behind the proxies: echoes every byte back on each connection.
class EchoServer {
  public:
    EchoServer() {
        // The listener is ready and the port known before the thread starts, so a test can connect
        // as soon as the constructor returns.
        listener_.Reset(ListenLoopback(port_));
        acceptor_ = std::thread([this] { AcceptLoop(); });
    }
    ~EchoServer() {
        // The order matters. Once the acceptor is joined, no connection or thread can be added any
        // more; the shutdowns then wake echo threads blocked in recv, and only after that can they
        // be joined without waiting for their clients.
        stop_ = true;
        acceptor_.join();
        std::lock_guard<std::mutex> guard(lock_);
        for (int fd : open_) shutdown(fd, SHUT_RDWR);
        for (auto& t : echoes_) t.join();
    }
    int Port() const { return port_; }

  private:
    void AcceptLoop() {
        while (!stop_) {
            pollfd entry{listener_.Get(), POLLIN, 0};
            // The 50 ms limit makes the loop look at the stop flag regularly; a plain blocking
            // accept would keep the destructor waiting for one more client.
            if (poll(&entry, 1, 50) <= 0) continue;
            int fd = accept4(listener_.Get(), nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            std::lock_guard<std::mutex> guard(lock_);
            open_.push_back(fd);
            echoes_.emplace_back([fd] {
                // The echo thread owns the descriptor and closes it when the loop ends, be it by
                // end of stream, by an error or by a short send.
                UniqueFd owned(fd);
                char chunk[4096];
                for (;;) {
                    ssize_t n = recv(fd, chunk, sizeof chunk, 0);
                    if (n <= 0 || send(fd, chunk, static_cast<std::size_t>(n), MSG_NOSIGNAL) != n) break;
                }
            });
        }
    }

    int port_ = 0;
    UniqueFd listener_;
    std::atomic<bool> stop_{false};
    std::thread acceptor_;
    std::mutex lock_;
    std::vector<int> open_;
    std::vector<std::thread> echoes_;
};

// An upstream that runs a script on its first connection, for replies no real server gives.
class ScriptedPeer {
  public:
    explicit ScriptedPeer(std::function<void(int)> script) {
        listener_.Reset(ListenLoopback(port_));
        thread_ = std::thread([this, script] {
            pollfd entry{listener_.Get(), POLLIN, 0};
            // The limit of 5 s lets the thread end even if the connector never arrives, so the
            // join in the destructor is bounded.
            if (poll(&entry, 1, 5000) <= 0) return;
            UniqueFd peer(accept4(listener_.Get(), nullptr, nullptr, SOCK_CLOEXEC));
            // The connection closes as soon as the script returns. A script that needs it open
            // after its last reply therefore has to wait for something, usually a byte from the
            // test.
            if (peer.Valid()) script(peer.Get());
        });
    }
    // Joining here also protects the test's local variables: scripts capture them by reference, so
    // variables declared before the peer live until its thread has ended.
    ~ScriptedPeer() { Join(); }
    // Waits for the script to finish.
    void Join() {
        if (thread_.joinable()) thread_.join();
    }
    int Port() const { return port_; }

  private:
    int port_ = 0;
    UniqueFd listener_;
    std::thread thread_;
};

CascadeRoute Route(const char* protocol, int port, const char* user = nullptr,
                   const char* password = nullptr) {
    CascadeRoute route;
    route.enabled = 1;
    std::snprintf(route.address, sizeof route.address, "127.0.0.1");
    route.port = port;
    std::snprintf(route.protocol, sizeof route.protocol, "%s", protocol);
    // Without a user name no authentication is requested and a password is ignored. With a user
    // but no password, an empty one is stored.
    if (user) {
        route.needAuth = 1;
        std::snprintf(route.userName, sizeof route.userName, "%s", user);
        std::snprintf(route.password, sizeof route.password, "%s", password ? password : "");
    }
    return route;
}

class UpstreamConnector : public ::testing::Test {
  protected:
    void SetUp() override { savedIdle_ = IdleTimeoutSeconds(); }
    void TearDown() override { SetIdleTimeoutSeconds(savedIdle_); }

    // Connects a fresh socket; on success the socket is kept in sock.
    int Connect(const char* host, int port, const CascadeRoute* route) {
        // Each attempt gets a new socket, since one that was already connected, or whose
        // connection failed, cannot simply be used for the next attempt.
        sock.Reset(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        return service.ConnectUpstream(sock.Get(), host, port, route);
    }
    // The socket reaches the echo server: what goes out comes back, and nothing else.
    bool Echoes() {
        // The text is 13 bytes long. Reply bytes of a proxy that the connector left unread would
        // come first and spoil the comparison, so this also shows that the reply was consumed
        // completely.
        Put(sock.Get(), "ping through\n");
        return TakeUpTo(sock.Get(), 13) == "ping through\n";
    }

    ConnectorService service;
    EchoServer echo;
    UniqueFd sock;

  private:
    int savedIdle_ = 60;
};

TEST_F(UpstreamConnector, DirectByDottedAddressOrName) {
    ASSERT_EQ(Connect("127.0.0.1", echo.Port(), nullptr), 1);
    EXPECT_TRUE(Echoes());
    ASSERT_EQ(Connect("localhost", echo.Port(), nullptr), 1);
    EXPECT_TRUE(Echoes());
    // Port 1 would hardly answer as a proxy, so success here shows that a route with enabled at 0
    // is passed over and the destination is reached directly.
    CascadeRoute disabled = Route("HTTP", 1);
    disabled.enabled = 0;
    ASSERT_EQ(Connect("127.0.0.1", echo.Port(), &disabled), 1);
    EXPECT_TRUE(Echoes());
}

TEST_F(UpstreamConnector, DirectFailures) {
    EXPECT_EQ(Connect("no-such-host.invalid", echo.Port(), nullptr), 0);
    EXPECT_EQ(Connect("127.0.0.1", FreePort(), nullptr), 0);  // refused
    // A host name of 300 characters is longer than DNS allows and has to be refused, not cut.
    EXPECT_EQ(Connect(std::string(300, 'h').c_str(), echo.Port(), nullptr), 0);
    // 70000 does not fit in 16 bits. Cut down it would become 4464, so the port has to be rejected
    // before it is converted.
    EXPECT_EQ(Connect("127.0.0.1", 70000, nullptr), 0);
}

TEST_F(UpstreamConnector, ServerBindAddressThatIsNotLocalIsIgnored) {
    auto settings = std::make_unique<Settings>();
    std::snprintf(settings->ServerBindIP, sizeof settings->ServerBindIP, "192.0.2.77");
    // The refresh works from the whole settings object, so the idle timeout in force is carried
    // over to keep this test from changing it.
    settings->SocketIdleTimeout = IdleTimeoutSeconds();
    RefreshMirrors(*settings);
    int result = Connect("127.0.0.1", echo.Port(), nullptr);
    // The bind address is reset before the result is checked; a failing ASSERT would otherwise
    // return early and leave the odd address in place for later tests.
    std::snprintf(settings->ServerBindIP, sizeof settings->ServerBindIP, "0.0.0.0");
    RefreshMirrors(*settings);
    ASSERT_EQ(result, 1);
    EXPECT_TRUE(Echoes());
}

TEST_F(UpstreamConnector, ForwardHttpStopsAtTheUpstream) {
    ScriptedPeer upstream([](int fd) { TakeUpTo(fd, 1, 2000); });
    CascadeRoute route = Route("HTTP", upstream.Port());
    // With forwardHttp set, the connector connects to the upstream and stops there without asking
    // for a tunnel. The destination name cannot be resolved, yet the call succeeds, because the
    // name is not needed.
    route.forwardHttp = 1;
    ASSERT_EQ(Connect("example.invalid", 80, &route), 1);
    sockaddr_in peer{};
    socklen_t size = sizeof peer;
    getpeername(sock.Get(), reinterpret_cast<sockaddr*>(&peer), &size);
    EXPECT_EQ(ntohs(peer.sin_port), upstream.Port());
    // One byte ends the script's wait at once; without it the peer's destructor would wait for up
    // to 2 s.
    Put(sock.Get(), "x");
}

TEST_F(UpstreamConnector, UnknownProtocolOrUnreachableUpstreamFails) {
    // The port belongs to the live echo server, so the failure comes from the protocol name and
    // not from a refused connection.
    CascadeRoute route = Route("SOCKS4", echo.Port());
    EXPECT_EQ(Connect("127.0.0.1", echo.Port(), &route), 0);
    route = Route("HTTP", FreePort());
    EXPECT_EQ(Connect("127.0.0.1", echo.Port(), &route), 0);
}

// --- HTTP upstreams ---

TEST_F(UpstreamConnector, HttpTunnelConsumesTheWholeReplyHeadAndNothingMore) {
    std::string request;
    ScriptedPeer upstream([&](int fd) {
        std::string head;
        // The head is read byte by byte until its blank line, and the request is stored only when
        // it is complete. If the connector stops sending early, the script returns and the
        // recorded request stays empty.
        while (head.find("\r\n\r\n") == std::string::npos) {
            std::string more = TakeUpTo(fd, 1);
            if (more.empty()) return;
            head += more;
        }
        request = head;
        // The reply differs from the plain form in several ways: lower-case protocol name, another
        // version than the request and extra header lines. Payload follows in the same send, so a
        // connector that reads past the blank line would swallow the start of the tunnelled data.
        Put(fd, "http/1.1 200 Connection established\r\nVia: test\r\nX-Other: 1\r\n\r\nfirst bytes");
        TakeUpTo(fd, 1, 2000);
    });
    CascadeRoute route = Route("https", upstream.Port(), "alice", "secret");
    ASSERT_EQ(Connect("dest.example", 8443, &route), 1);
    EXPECT_EQ(TakeUpTo(sock.Get(), 11), "first bytes");
    Put(sock.Get(), "x");
    // The script thread writes the request, so the join must come before the comparison.
    upstream.Join();
    // The credentials travel as Base64 of "alice:secret", and the head ends right after them with
    // a blank line.
    EXPECT_EQ(request,
              "CONNECT dest.example:8443 HTTP/1.0\r\nProxy-Authorization: Basic YWxpY2U6c2VjcmV0\r\n\r\n");
}

TEST_F(UpstreamConnector, HttpTunnelFailsWhenTheServiceStopsWhileWaiting) {
    // The peer reads the request and never answers. It would close after 3 s of silence, which
    // would also make the connector fail; the bound of 2.5 s below shows that the stop ended the
    // wait.
    ScriptedPeer silent([](int fd) { TakeUpTo(fd, 1 << 20, 3000); });
    CascadeRoute route = Route("HTTP", silent.Port());
    std::thread stopper([&] {
        std::this_thread::sleep_for(300ms);
        service.SetRunning(false);
    });
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Connect("127.0.0.1", echo.Port(), &route), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2500ms);
    // Closing the socket ends the script's read, so the peer's destructor does not have to sit out
    // the rest of its wait.
    sock.Reset();
    stopper.join();
}

class Tinyproxy {
  public:
    Tinyproxy(const TempDir& dir, int allowedPort, bool withAuth) {
        port_ = FreePort();
        std::string conf = "Port " + std::to_string(port_) +
                           "\nListen 127.0.0.1\nTimeout 30\nAllow 127.0.0.1\nMaxClients 20\nLogLevel Info\n"
                           "ConnectPort " +
                           std::to_string(allowedPort) + "\n";
        if (withAuth) conf += "BasicAuth alice secret\n";
        dir.Write("tinyproxy.conf", conf);
        // The option -d keeps tinyproxy in the foreground, so the child process started here is
        // the proxy itself and not a parent that exits at once.
        process_ = std::make_unique<ChildProcess>(
            std::vector<std::string>{"tinyproxy", "-d", "-c", dir.File("tinyproxy.conf")},
            dir.File("tinyproxy.log"));
        // The proxy needs a moment to open its port. The outcome is kept instead of asserted,
        // because a constructor cannot use ASSERT; the tests check it and show the log on failure.
        ready_ = WaitForPort(port_);
    }
    int Port() const { return port_; }
    bool Ready() const { return ready_; }

  private:
    int port_ = 0;
    bool ready_ = false;
    std::unique_ptr<ChildProcess> process_;
};

struct HttpCase {
    const char* name;
    bool proxyWantsAuth;
    const char* protocol;
    const char* user;  // nullptr: no credentials offered
    const char* password;
    int expected;
};

class TinyproxyTunnel : public UpstreamConnector, public ::testing::WithParamInterface<HttpCase> {};

TEST_P(TinyproxyTunnel, ConnectThroughTinyproxy) {
    if (!CommandExists("tinyproxy")) GTEST_SKIP() << "tinyproxy is not installed (package tinyproxy-bin)";
    TempDir dir;
    Tinyproxy proxy(dir, echo.Port(), GetParam().proxyWantsAuth);
    ASSERT_TRUE(proxy.Ready()) << dir.Read("tinyproxy.log");
    CascadeRoute route = Route(GetParam().protocol, proxy.Port(), GetParam().user, GetParam().password);
    // The ASSERT stops a case whose result is wrong before any echo is tried; cases that expect a
    // refusal end here.
    ASSERT_EQ(Connect("127.0.0.1", echo.Port(), &route), GetParam().expected);
    if (GetParam().expected == 1) {
        EXPECT_TRUE(Echoes());
    }
}

// Protocol names are accepted in either case, and "https" speaks the same CONNECT exchange as
// "HTTP". Wrong and absent credentials both have to end in failure when the proxy demands them.
INSTANTIATE_TEST_SUITE_P(
    Cases, TinyproxyTunnel,
    ::testing::Values(HttpCase{"Open", false, "HTTP", nullptr, nullptr, 1},
                      HttpCase{"OpenLowerCaseHttps", false, "https", nullptr, nullptr, 1},
                      HttpCase{"BasicAuth", true, "HTTP", "alice", "secret", 1},
                      HttpCase{"WrongPasswordGets407", true, "HTTP", "alice", "wrong", 0},
                      HttpCase{"NoCredentialsGets407", true, "HTTPS", nullptr, nullptr, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(UpstreamConnector, TinyproxyRefusesAPortItDoesNotAllow) {
    if (!CommandExists("tinyproxy")) GTEST_SKIP() << "tinyproxy is not installed (package tinyproxy-bin)";
    TempDir dir;
    // The allowed port is 1, or 2 should the echo server happen to listen on 1, so it never equals
    // the requested one. The destination itself is reachable, which leaves the proxy's refusal as
    // the reason for the failure.
    Tinyproxy proxy(dir, echo.Port() == 1 ? 2 : 1, false);
    ASSERT_TRUE(proxy.Ready()) << dir.Read("tinyproxy.log");
    CascadeRoute route = Route("HTTP", proxy.Port());
    EXPECT_EQ(Connect("127.0.0.1", echo.Port(), &route), 0);
}

// --- SOCKS5 upstreams ---

struct SocksCase {
    const char* name;
    bool serverWantsAuth;  // microsocks -u bob -P pw
    const char* user;
    const char* password;
    int expected;
};

class MicrosocksTunnel : public UpstreamConnector, public ::testing::WithParamInterface<SocksCase> {};

TEST_P(MicrosocksTunnel, ConnectThroughMicrosocks) {
    if (!CommandExists("microsocks")) GTEST_SKIP() << "microsocks is not installed (package microsocks)";
    TempDir dir;
    int port = FreePort();
    std::vector<std::string> argv = {"microsocks", "-i", "127.0.0.1", "-p", std::to_string(port)};
    // The server asks for a user name and password only when started with these options.
    if (GetParam().serverWantsAuth) argv.insert(argv.end(), {"-u", "bob", "-P", "pw"});
    ChildProcess server(argv, dir.File("microsocks.log"));
    ASSERT_TRUE(WaitForPort(port));
    CascadeRoute route = Route("socks5", port, GetParam().user, GetParam().password);
    // The destination always travels as a domain name, which the upstream resolves; a literal
    // address keeps the test independent of how this machine's hosts file maps "localhost".
    ASSERT_EQ(Connect("127.0.0.1", echo.Port(), &route), GetParam().expected);
    if (GetParam().expected == 1) {
        EXPECT_TRUE(Echoes());
    }
}

// The last case offers no credentials to a server that requires them, so the exchange has to fail
// at the choice of method, before any destination is sent.
INSTANTIATE_TEST_SUITE_P(Cases, MicrosocksTunnel,
                         ::testing::Values(SocksCase{"Open", false, nullptr, nullptr, 1},
                                           SocksCase{"UserPassword", true, "bob", "pw", 1},
                                           SocksCase{"WrongPassword", true, "bob", "nope", 0},
                                           SocksCase{"NoCredentialsOffered", true, nullptr, nullptr, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(UpstreamConnector, Socks5MethodZeroDespiteCredentialsAndALongBoundAddress) {
    std::string greeting, request;
    ScriptedPeer upstream([&](int fd) {
        // With credentials the greeting has 4 bytes: version 5, a count of 2, then methods 0
        // (none) and 2 (user name and password).
        greeting = TakeUpTo(fd, 4);
        Put(fd, std::string("\x05\x00", 2));  // no authentication, although it was offered
        // The request has 4 fixed bytes, 1 length byte, the 12 bytes of "dest.example" and 2 for
        // the port: 19 in all. Reading exactly that many shows that no password exchange came in
        // between.
        request = TakeUpTo(fd, 7 + 12);
        // A reply with a domain-name bound address: 16 bytes, of which the connector takes 10.
        Put(fd, std::string("\x05\x00\x00\x03\x09localhost\x1f\x90", 16) + "data");
        TakeUpTo(fd, 1, 2000);
    });
    CascadeRoute route = Route("SOCKS5", upstream.Port(), "bob", "pw");
    ASSERT_EQ(Connect("dest.example", 443, &route), 1);
    // The reply's first 10 bytes end after "local", so "host", the 2 port bytes and then "data"
    // are still in the socket. The string needs its explicit length because the reply contains
    // zero bytes.
    EXPECT_EQ(TakeUpTo(sock.Get(), 10), std::string("host\x1f\x90", 6) + "data");
    Put(sock.Get(), "x");
    upstream.Join();
    EXPECT_EQ(greeting, std::string("\x05\x02\x00\x02", 4));
    // The port is sent high byte first: 443 is 0x01BB.
    EXPECT_EQ(request, std::string("\x05\x01\x00\x03\x0c", 5) + "dest.example" + std::string("\x01\xbb", 2));
}

TEST_F(UpstreamConnector, Socks5RefusalsFail) {
    struct Refusal {
        const char* name;
        std::string methodReply;
        std::string connectReply;
    };
    for (const Refusal& refusal :
         {Refusal{"NoAcceptableMethod", std::string("\x05\xff", 2), ""},
          Refusal{"WrongVersion", std::string("\x04\x00", 2), ""},
          Refusal{"ConnectRefused", std::string("\x05\x00", 2),
                  std::string("\x05\x05\x00\x01\0\0\0\0\0\0", 10)},
          Refusal{"ShortReply", std::string("\x05\x00", 2), std::string("\x05\x00\x00", 3)}}) {
        ScriptedPeer upstream([&](int fd) {
            TakeUpTo(fd, 3);
            Put(fd, refusal.methodReply);
            // An empty reply means the script ends here and the connection closes, so the
            // connector has to fail on the method reply or on the close after it.
            if (refusal.connectReply.empty()) return;
            TakeUpTo(fd, 7 + 9);
            Put(fd, refusal.connectReply);
        });
        CascadeRoute route = Route("SOCKS5", upstream.Port());
        EXPECT_EQ(Connect("127.0.0.1", 80, &route), 0) << refusal.name;
        sock.Reset();
    }
}

TEST_F(UpstreamConnector, Socks5CredentialsTooLongForTheirLengthByteFail) {
    std::string got;
    ScriptedPeer upstream([&](int fd) {
        TakeUpTo(fd, 4);
        // Choosing method 2 makes the connector due to send the user name and password, whose
        // lengths are carried in one byte each.
        Put(fd, std::string("\x05\x02", 2));
        got = TakeUpTo(fd, 1, 1000);
    });
    // One byte holds at most 255. A length of 256 would wrap to 0, so the connector has to give up
    // without sending anything.
    std::string longName(256, 'u');
    CascadeRoute route = Route("SOCKS5", upstream.Port(), longName.c_str(), "pw");
    EXPECT_EQ(Connect("127.0.0.1", 80, &route), 0);
    // Closing the socket ends the script's wait early, and the join then makes its finding safe to
    // read.
    sock.Reset();
    upstream.Join();
    EXPECT_EQ(got, "") << "a cut user name was sent";
}

// An upstream that answers with one TCP urgent byte where a reply is due: the connector's reply
// read stays bounded and gives up when the service stops.
struct UrgentReplyCase {
    const char* name;
    const char* protocol;
    std::string before;     // what the upstream reads first
    std::string answer;     // what it sends before the urgent byte
};

class UrgentReply : public UpstreamConnector, public ::testing::WithParamInterface<UrgentReplyCase> {};

TEST_P(UrgentReply, ReplyReadEndsAtTheServiceStop) {
    const UrgentReplyCase& c = GetParam();
    std::atomic<bool> release{false};
    ScriptedPeer upstream([&](int fd) {
        TakeUpTo(fd, c.before.size());
        Put(fd, c.answer);
        // The pause lets the ordinary answer arrive first, so the urgent byte meets the connector
        // while it waits for the next part of the reply.
        std::this_thread::sleep_for(50ms);
        char urgent = '\x05';
        send(fd, &urgent, 1, MSG_OOB | MSG_NOSIGNAL);
        // The connection is held open for about 10 s at most, or until the test is done. A close
        // by the peer would end the read as well and hide whether the stop did it.
        for (int i = 0; i < 1000 && !release; ++i) std::this_thread::sleep_for(10ms);
    });
    // A timeout of 0 takes the idle limit out of play, leaving the stop at 400 ms to end the read.
    SetIdleTimeoutSeconds(0);
    CascadeRoute route = Route(c.protocol, upstream.Port());
    std::thread stopper([&] {
        std::this_thread::sleep_for(400ms);
        service.SetRunning(false);
    });
    int result = -1;
    bool returned = testing_support::ReturnsWithin(
        10s, [&] { result = Connect("dest.example", 443, &route); }, [&] { release = true; });
    // Released on the normal path too, so the script ends promptly and the peer's destructor can
    // join it.
    release = true;
    stopper.join();
    EXPECT_TRUE(returned) << "the reply read blocked on the urgent byte";
    EXPECT_EQ(result, 0);
}

// The cases put the urgent byte at different points: in place of the status line, after the status
// line but before the blank line, in place of the SOCKS5 method reply, and in place of the connect
// reply.
INSTANTIATE_TEST_SUITE_P(
    Cases, UrgentReply,
    ::testing::Values(
        UrgentReplyCase{"HttpStatusLine", "HTTP", "CONNECT dest.example:443 HTTP/1.0\r\n\r\n", ""},
        UrgentReplyCase{"HttpReplyHead", "HTTPS", "CONNECT dest.example:443 HTTP/1.0\r\n\r\n",
                        "HTTP/1.0 200 OK\r\n"},
        UrgentReplyCase{"Socks5Method", "SOCKS5", std::string("\x05\x01\x00", 3), ""},
        UrgentReplyCase{"Socks5ConnectReply", "SOCKS5", std::string("\x05\x01\x00", 3),
                        std::string("\x05\x00", 2)}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(UpstreamConnector, HugeIdleTimeOutsStillConnect) {
    // 50,000 minutes, and the largest number of seconds the setting can hold.
    for (int seconds : {50000 * 60, INT32_MAX}) {
        SetIdleTimeoutSeconds(seconds);
        EXPECT_EQ(Connect("127.0.0.1", echo.Port(), nullptr), 1) << seconds;
        EXPECT_TRUE(Echoes()) << seconds;
    }
}

}  // namespace
