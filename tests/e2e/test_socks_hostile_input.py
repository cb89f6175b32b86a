"""SOCKS and MMS against hostile input: destination names with control characters or other
non-name bytes never reach an upstream, the request log or the resolver; every spelling of a
numeric address meets the site pattern written for its dotted form; short requests that can be
refused early are refused at once, not at the idle time-out; a refused client hears its own
protocol's refusal (curl reports it as such)."""

import socket
import struct
import subprocess
import time

import pytest

from qorvane_fixture import Account, TcpRecorder, WebFilter, free_port
from test_mms import first_message
from test_socks_connect import TIMEOUT, closed_without_reply, connect, greet, recv_exact, request4, request5

INJECTED = b"evil.example:80 HTTP/1.0\r\nX-Injected: 1\r\n\r\nCONNECT other.example"


@pytest.fixture
def http_upstream(cleanup):
    """An HTTP proxy stand-in that records what it is asked and grants every CONNECT."""
    server = TcpRecorder(answer=lambda data: b"HTTP/1.0 200 OK\r\n\r\n" if b"\r\n\r\n" in data else None)
    cleanup(server.stop)
    return server


def socks_route(port):
    return {"CascadingProxy": {"CascadingSOCKS": "1", "SOCKSProxyAddr": "127.0.0.1", "SOCKSPort": str(port),
                               "SOCKSProtocol": "HTTP", "SOCKSNeedAuth": "0"}}


def test_names_that_are_not_host_names_are_refused_before_they_go_anywhere(qorvane, http_upstream):
    proxy = qorvane(services=("socks",), auth_model=0, settings=socks_route(http_upstream.port))
    port = proxy.port("socks")
    for name in (INJECTED, b"a b.example", b"user@host.example", b"caf\xc3\xa9.example"):
        # SOCKS5: the failure reply, CONNECT and BIND alike.
        for command in (1, 2):
            with connect(port) as s:
                assert greet(s) == b"\x05\x00"
                request = request5(command, name, 80)
                s.sendall(request)
                assert recv_exact(s, 10) == bytes([5, 1]) + request[2:10], name
                assert closed_without_reply(s)
        # SOCKS4a: reply 91.
        with connect(port) as s:
            s.sendall(request4(1, 80, "0.0.0.1", b"u", name))
            assert recv_exact(s, 8) == b"\x00\x5b" + struct.pack(">H", 80) + socket.inet_aton("0.0.0.1"), name
            assert closed_without_reply(s)
    # MMS: the player's first message names the server; the connection just ends.
    with connect(port) as s:
        s.sendall(first_message("evil.example\r\n[2026-01-01 00:00:00] 10.0.0.1 admin HTTP forged"))
        assert closed_without_reply(s)

    # A good name still goes through the upstream, and only good names ever reached it.
    with connect(port) as s:
        s.sendall(request4(1, 80, "0.0.0.1", b"u", b"good.example"))
        assert recv_exact(s, 2) == b"\x00\x5a"
    assert [http_upstream.received(i).split(b"\r\n")[0] for i in range(len(http_upstream.connections))] == [
        b"CONNECT good.example:80 HTTP/1.0"]
    lines = proxy.log_lines()
    assert not any("evil" in line or "forged" in line or "X-Injected" in line for line in lines), lines
    assert proxy.wait_log("SOCKS4 CONNECT good.example:80")


SPELLINGS = [b"2130706433", b"0x7f.1", b"127.1", b"0177.0.0.1", b"127.0.0.1."]


def test_every_spelling_of_an_address_meets_its_site_pattern(qorvane):
    blocked = free_port()
    proxy = qorvane(services=("socks",), filters=[WebFilter("NoLoopback", sites=f"127.0.0.1:{blocked}")],
                    accounts=[Account("erin", web_filter=0)])
    port = proxy.port("socks")
    for name in SPELLINGS:
        with connect(port) as s:
            assert greet(s) == b"\x05\x00"
            s.sendall(request5(1, name, blocked))
            assert recv_exact(s, 10) == b"\x05\x02\x00\x01" + bytes(6), name
        with connect(port) as s:
            s.sendall(request4(1, blocked, "0.0.0.1", b"", name))
            assert recv_exact(s, 2) == b"\x00\x5b", name
    # SOCKS4 logs before its filter: always in the dotted form.
    logged = [line.split(" SOCKS4 ")[1] for line in proxy.log_lines() if " SOCKS4 " in line]
    assert logged == [f"CONNECT 127.0.0.1:{blocked}"] * len(SPELLINGS)


SHORT_REQUESTS = [
    bytes([5, 3, 0, 3, 1]) + b"a" + b"\x00\x35",  # UDP ASSOCIATE by name, 8 octets in all
    bytes([5, 1, 0, 3, 1]) + b"a" + b"\x00\x50",  # CONNECT with a one-octet name
    bytes([5, 2, 0, 3, 0]) + b"\x00\x50",         # BIND with an empty name
    bytes([5, 7, 0]),                             # unknown command, nothing more
]


def test_short_requests_are_refused_at_once(qorvane):
    proxy = qorvane(services=("socks",), auth_model=0, settings={"System": {"SocketIdleTimeout": "5"}})
    for request in SHORT_REQUESTS:
        with connect(proxy.port("socks")) as s:
            assert greet(s) == b"\x05\x00"
            started = time.monotonic()
            s.sendall(request)
            assert closed_without_reply(s), request
            assert time.monotonic() - started < 2, request


def curl(*args):
    return subprocess.run(["curl", "-s", "-S", "--max-time", str(TIMEOUT), *args], capture_output=True, timeout=30)


def test_a_refused_client_hears_its_protocols_refusal(qorvane):
    # The only account is for another address, so this machine's client is turned away.
    proxy = qorvane(services=("socks",), accounts=[Account("elsewhere", ip=("10.9.9.9", "10.9.9.9"))])
    port = proxy.port("socks")
    with connect(port) as s:
        assert greet(s, (0, 2)) == b"\x05\xff"
        assert closed_without_reply(s)
    with connect(port) as s:
        s.sendall(request4(1, 80, "127.0.0.1", b"me"))
        assert recv_exact(s, 8) == b"\x00\x5b" + struct.pack(">H", 80) + socket.inet_aton("127.0.0.1")
        assert closed_without_reply(s)
    with connect(port) as s:
        s.sendall(first_message("media.example"))
        assert closed_without_reply(s)  # a player cannot show a notice

    five = curl("--socks5", f"127.0.0.1:{port}", "http://127.0.0.1:9/")
    assert five.returncode == 97, five.stderr
    assert b"invalid version" not in five.stderr and b"acceptable" in five.stderr, five.stderr
    four = curl("--socks4", f"127.0.0.1:{port}", "http://127.0.0.1:9/")
    assert four.returncode == 97 and b"rejected" in four.stderr, four.stderr
