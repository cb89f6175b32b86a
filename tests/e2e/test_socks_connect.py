"""SOCKS CONNECT: curl through SOCKS 4, 4a and 5 (with and without a password) to a local HTTP origin;
method selection and the RFC 1929 login; every reply and silent close of a request; the site
filter and the request log; SOCKS4 switched off; the SOCKS cascade route through microsocks."""

import shutil
import socket
import struct
import subprocess
import threading

import pytest

from qorvane_fixture import Account, HttpOrigin, ProcessPeer, WebFilter, free_port, scramble, wait_port

TIMEOUT = 10


def curl(*args):
    return subprocess.run(["curl", "-s", "--max-time", str(TIMEOUT), *args], capture_output=True, timeout=30)


def connect(port):
    s = socket.create_connection(("127.0.0.1", port), timeout=TIMEOUT)
    s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    return s


def recv_exact(s, n):
    data = b""
    while len(data) < n:
        chunk = s.recv(n - len(data))
        if not chunk:
            break
        data += chunk
    return data


def closed_without_reply(s):
    """True when the server closes the connection without sending anything."""
    try:
        return s.recv(4096) == b""
    except ConnectionResetError:
        return True


def greet(s, methods=(0,)):
    s.sendall(bytes([5, len(methods), *methods]))
    return recv_exact(s, 2)


def login(s, user, password, version=1):
    s.sendall(bytes([version, len(user)]) + user + bytes([len(password)]) + password)
    return recv_exact(s, 2)


def request5(command, host, port):
    """A SOCKS5 request; host is an IPv4 text, or bytes for a domain name."""
    if isinstance(host, bytes):
        address = bytes([3, len(host)]) + host
    else:
        address = b"\x01" + socket.inet_aton(host)
    return bytes([5, command, 0]) + address + struct.pack(">H", port)


def request4(command, port, ip, user=b"", name=None):
    message = bytes([4, command]) + struct.pack(">H", port) + socket.inet_aton(ip) + user + b"\0"
    return message + (name + b"\0" if name is not None else b"")


class EchoServer:
    """TCP echo on 127.0.0.1 (one thread per connection), recording its peers' addresses."""

    def __init__(self):
        self.sock = socket.socket()
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(16)
        self.port = self.sock.getsockname()[1]
        self.peers = []
        threading.Thread(target=self._accept, daemon=True).start()

    def _accept(self):
        while True:
            try:
                conn, peer = self.sock.accept()
            except OSError:
                return
            self.peers.append(peer)
            threading.Thread(target=self._echo, args=(conn,), daemon=True).start()

    @staticmethod
    def _echo(conn):
        with conn:
            while True:
                try:
                    data = conn.recv(65536)
                except OSError:
                    return
                if not data:
                    return
                conn.sendall(data)

    def stop(self):
        self.sock.close()


@pytest.fixture
def echo(cleanup):
    server = EchoServer()
    cleanup(server.stop)
    return server


@pytest.fixture
def origin(cleanup):
    server = HttpOrigin()
    cleanup(server.stop)
    return server


@pytest.mark.parametrize("option,host,log", [
    ("--socks5", "127.0.0.1", "SOCKS5 CONNECT 127.0.0.1"),
    ("--socks5-hostname", "localhost", "SOCKS5 CONNECT localhost"),
    ("--socks4", "127.0.0.1", "SOCKS4 CONNECT 127.0.0.1"),
    ("--socks4a", "localhost", "SOCKS4 CONNECT localhost"),
])
def test_curl_through_each_version(qorvane, origin, option, host, log):
    proxy = qorvane(services=("socks",), auth_model=0)
    result = curl(option, f"127.0.0.1:{proxy.port('socks')}", f"http://{host}:{origin.port}/page")
    assert result.returncode == 0, result.stderr
    assert b"ok /page" in result.stdout
    assert proxy.wait_log(f"127.0.0.1 Unknown {log}:{origin.port}")


def test_curl_with_user_and_password(qorvane, origin):
    proxy = qorvane(services=("socks",), accounts=[Account("bob", password="s3cret", ip=None)])
    port = proxy.port("socks")
    good = curl("-x", f"socks5h://bob:s3cret@127.0.0.1:{port}", f"http://localhost:{origin.port}/in")
    assert good.returncode == 0 and b"ok /in" in good.stdout, good.stderr
    assert proxy.wait_log(f"bob SOCKS5 CONNECT localhost:{origin.port}")
    bad = curl("-x", f"socks5h://bob:wrong@127.0.0.1:{port}", f"http://localhost:{origin.port}/out")
    assert bad.returncode != 0
    # Without credentials a password account has nothing to admit the client by.
    none = curl("--socks5-hostname", f"127.0.0.1:{port}", f"http://localhost:{origin.port}/out")
    assert none.returncode != 0
    # Neither refused attempt reached the request log.
    assert len(proxy.log_lines()) == 1, proxy.log_lines()


# (configuration, methods offered, sub-negotiation VER, password, method reply, login reply)
METHOD_CASES = [
    ("password", (0,), 1, b"pw", b"\x05\x02", b"\x01\x00"),       # only 0x00 offered: still 0x02
    ("password", (0, 2), 5, b"pw", b"\x05\x02", b"\x05\x00"),     # VER echoed, whatever it is
    ("password", (2,), 1, b"nope", b"\x05\x02", b"\x01\x01"),     # refused login
    ("open", (2,), 1, b"any", b"\x05\x02", b"\x01\x00"),          # only 0x02 offered: 0x02
    ("open", (0, 2), None, None, b"\x05\x00", None),
    ("open", (), None, None, b"\x05\x02", None),
]


@pytest.mark.parametrize("config,methods,version,password,method_reply,login_reply", METHOD_CASES)
def test_method_selection_and_login(qorvane, echo, config, methods, version, password, method_reply,
                                    login_reply):
    if config == "password":
        proxy = qorvane(services=("socks",), accounts=[Account("carol", password="pw", ip=None)])
    else:
        proxy = qorvane(services=("socks",), auth_model=0)
    with connect(proxy.port("socks")) as s:
        assert greet(s, methods) == method_reply
        if version is None:
            return
        assert login(s, b"carol", password, version) == login_reply
        if login_reply[1] != 0:
            assert closed_without_reply(s)
            return
        s.sendall(request5(1, "127.0.0.1", echo.port))
        reply = recv_exact(s, 10)
        assert reply[:4] == b"\x05\x00\x00\x01"
        s.sendall(b"ping")
        assert recv_exact(s, 4) == b"ping"


def test_connect_replies_and_silent_ends(qorvane, echo):
    proxy = qorvane(services=("socks",), auth_model=0)
    port = proxy.port("socks")
    refused_port = free_port()

    def ask(request):
        s = connect(port)
        assert greet(s) == b"\x05\x00"
        s.sendall(request)
        return s

    # Names of 3 and 255 octets that the resolver turns into addresses of this machine; they are
    # logged (and filtered) in their dotted form.
    for name in (b"0.0", b"127.0.0." + b"0" * 246 + b"1"):
        with ask(request5(1, name, echo.port)) as s:
            reply = recv_exact(s, 10)
            assert reply[:4] == b"\x05\x00\x00\x01", name
            assert socket.inet_ntoa(reply[4:8]) == "127.0.0.1"
            s.sendall(b"relayed")
            assert recv_exact(s, 7) == b"relayed"
    assert proxy.wait_log(f"SOCKS5 CONNECT 0.0.0.0:{echo.port}")
    assert proxy.wait_log(f"SOCKS5 CONNECT 127.0.0.1:{echo.port}")

    # The failure reply is the request's own first ten octets with REP 1.
    for request in (request5(1, "127.0.0.1", refused_port),  # nothing listens
                    bytes([5, 1, 0, 4]) + socket.inet_pton(socket.AF_INET6, "::1") + struct.pack(">H", echo.port),
                    request5(2, b"no-such-host.invalid", 21)):  # BIND to a name that does not resolve
        with ask(request) as s:
            expected = bytearray(request[:10])
            expected[1] = 1
            assert recv_exact(s, 10) == bytes(expected)
            assert closed_without_reply(s)

    # Ends without any reply.
    for request in (request5(1, b"no-such-host.invalid", 80),  # CONNECT to a name that does not resolve
                    bytes([5, 1, 0, 3, 2]) + b"ab" + b"\x00\x50\x00",  # names of 0-2 octets
                    bytes([5, 1, 0, 3, 0, 0, 0, 0, 0, 0]),
                    bytes([5, 9, 0, 1, 127, 0, 0, 1, 0, 80]),  # unknown command
                    bytes([5, 3, 0, 3, 3]) + b"abc" + b"\x00\x35",  # UDP ASSOCIATE with a name
                    bytes([4, 1, 0, 1, 127, 0, 0, 1, 0, 80])):  # wrong VER in the request
        with ask(request) as s:
            assert closed_without_reply(s), request
    assert not any("no-such-host" in line for line in proxy.log_lines())


# Bytes sent before the client stops sending (shut down its side); the server must end silently.
TRUNCATED = [
    b"",
    b"\x05",                         # greeting without NMETHODS
    b"\x05\x03\x00",                 # NMETHODS larger than what follows
    b"\x05\x01\x00\x05\x01\x00",     # request cut short
    b"\x05\x01\x00\x05\x01\x00\x03\x20abcde",  # name cut short
    b"\x04\x01\x00\x50\x7f\x00",     # SOCKS4 cut short
    b"\x04\x01\x00\x50\x7f\x00\x00\x01user",  # USERID without its NUL
    b"\x04\x01\x00\x50\x00\x00\x00\x01\x00local",  # 4a name without its NUL
    b"\x09\x01\x00",                 # no such version
    b"\x00",
]


@pytest.mark.parametrize("data", TRUNCATED)
def test_truncated_requests_end_silently(qorvane, data):
    proxy = qorvane(services=("socks",), auth_model=0)
    with connect(proxy.port("socks")) as s:
        s.sendall(data)
        s.shutdown(socket.SHUT_WR)
        received = b""
        while True:
            chunk = s.recv(4096)
            if not chunk:
                break
            received += chunk
        # Only the method selection may have come back.
        assert received in (b"", b"\x05\x00"), received


def test_login_lengths_beyond_the_data(qorvane):
    proxy = qorvane(services=("socks",), accounts=[Account("dave", password="pw", ip=None)])
    for data in (b"\x01\x0aab", b"\x01\x04dave\x09pw", b"\x01"):
        with connect(proxy.port("socks")) as s:
            assert greet(s, (2,)) == b"\x05\x02"
            s.sendall(data)
            s.shutdown(socket.SHUT_WR)
            assert closed_without_reply(s)


def test_socks4_userid_limit_and_4a_names(qorvane, echo):
    proxy = qorvane(services=("socks",), auth_model=0)
    port = proxy.port("socks")
    with connect(port) as s:
        s.sendall(request4(1, echo.port, "127.0.0.1", b"u" * 256)[:-1])  # 256 octets, no NUL yet
        assert closed_without_reply(s)
    with connect(port) as s:
        s.sendall(request4(1, echo.port, "127.0.0.1", b"u" * 255))
        reply = recv_exact(s, 8)
        assert reply[:2] == b"\x00\x5a"
        assert socket.inet_ntoa(reply[4:8]) == "127.0.0.1"
    # 4a: DSTIP 0.0.0.1 and 0.0.0.0 both announce a name after the USERID.
    for ip in ("0.0.0.1", "0.0.0.0"):
        with connect(port) as s:
            s.sendall(request4(1, echo.port, ip, b"me", b"localhost"))
            assert recv_exact(s, 8)[:2] == b"\x00\x5a", ip
            s.sendall(b"4a")
            assert recv_exact(s, 2) == b"4a"
    # An unreachable destination is answered 92 with the request's own port and address.
    refused = free_port()
    with connect(port) as s:
        s.sendall(request4(1, refused, "127.0.0.1"))
        assert recv_exact(s, 8) == b"\x00\x5c" + struct.pack(">H", refused) + socket.inet_aton("127.0.0.1")
    with connect(port) as s:
        s.sendall(bytes([4, 7]) + struct.pack(">H", 80) + socket.inet_aton("127.0.0.1") + b"\0")
        assert closed_without_reply(s)  # no such command


def test_site_filter_and_request_log_order(qorvane, echo):
    blocked = free_port()
    proxy = qorvane(services=("socks",), filters=[WebFilter("NoBlocked", sites=f"127.0.0.1:{blocked}")],
                    accounts=[Account("erin", web_filter=0)])
    port = proxy.port("socks")
    # A blocked destination is refused with the protocol's own reply: SOCKS5 reply 2 ("not
    # allowed by ruleset"), SOCKS4 reply 91 with the request's port and address.
    with connect(port) as s:
        assert greet(s) == b"\x05\x00"
        s.sendall(request5(1, "127.0.0.1", blocked))
        assert recv_exact(s, 10) == b"\x05\x02\x00\x01" + bytes(6)
        assert closed_without_reply(s)
    with connect(port) as s:
        s.sendall(request4(1, blocked, "127.0.0.1"))
        assert recv_exact(s, 8) == b"\x00\x5b" + struct.pack(">H", blocked) + socket.inet_aton("127.0.0.1")
        assert closed_without_reply(s)
    # Allowed destinations pass.
    with connect(port) as s:
        assert greet(s) == b"\x05\x00"
        s.sendall(request5(1, "127.0.0.1", echo.port))
        assert recv_exact(s, 2) == b"\x05\x00"
    assert proxy.wait_log(f"erin SOCKS5 CONNECT 127.0.0.1:{echo.port}")
    # SOCKS4 logs before its filter runs, SOCKS5 after it.
    lines = proxy.log_lines()
    assert any(f"erin SOCKS4 CONNECT 127.0.0.1:{blocked}" in line for line in lines), lines
    assert not any(f"SOCKS5 CONNECT 127.0.0.1:{blocked}" in line for line in lines), lines


def test_socks4_switched_off(qorvane, origin):
    proxy = qorvane(services=("socks",), auth_model=0, settings={"System": {"StartSocks4": "0"}})
    port = proxy.port("socks")
    with connect(port) as s:
        s.sendall(request4(1, origin.port, "127.0.0.1"))
        assert closed_without_reply(s)
    assert curl("--socks4", f"127.0.0.1:{port}", origin.url("/four")).returncode != 0
    assert curl("--socks5", f"127.0.0.1:{port}", origin.url("/five")).returncode == 0
    assert not any("SOCKS4" in line for line in proxy.log_lines())


@pytest.mark.skipif(shutil.which("microsocks") is None, reason="microsocks is not installed")
def test_cascade_route_through_microsocks(qorvane, echo, cleanup):
    upstream_port = free_port()
    # microsocks leaves from 127.0.0.3, so the echo server can tell who connected to it.
    upstream = ProcessPeer(["microsocks", "-i", "127.0.0.1", "-p", str(upstream_port), "-u", "frank",
                            "-P", "upw", "-b", "127.0.0.3"])
    cleanup(upstream.stop)
    assert wait_port(upstream_port)
    route = {"CascadingSOCKS": "1", "SOCKSProxyAddr": "127.0.0.1", "SOCKSPort": str(upstream_port),
             "SOCKSProtocol": "SOCKS5", "SOCKSNeedAuth": "1", "SOCKSUserName": "frank",
             "SOCKSPassword": scramble("upw")}
    proxy = qorvane(services=("socks",), auth_model=0, settings={"CascadingProxy": route})
    with connect(proxy.port("socks")) as s:
        assert greet(s) == b"\x05\x00"
        s.sendall(request5(1, "127.0.0.1", echo.port))
        assert recv_exact(s, 2) == b"\x05\x00"
        recv_exact(s, 8)
        s.sendall(b"chained")
        assert recv_exact(s, 7) == b"chained"
    assert echo.peers and echo.peers[-1][0] == "127.0.0.3"
