"""A client that names one of the proxy's own ports as its destination (SOCKS CONNECT, an MMS
first message, an HTTP request or CONNECT) is refused at once: the proxy never connects to itself,
its descriptors stay where they were, and it goes on serving."""

import os

from qorvane_fixture import wait_until
from test_mms import file_index, first_message
from test_socks_connect import EchoServer, closed_without_reply, connect, greet, recv_exact, request5


def descriptors(proxy):
    return len(os.listdir(f"/proc/{proxy.proc.pid}/fd"))


def socks_reply(proxy, host, port):
    """The reply code of a SOCKS5 CONNECT to host:port, or None when the proxy closed silently."""
    with connect(proxy.port("socks")) as s:
        assert greet(s) == b"\x05\x00"
        s.sendall(request5(1, host, port))
        reply = recv_exact(s, 10)
        return reply[1] if len(reply) >= 2 else None


def http_status(proxy, request):
    with connect(proxy.port("http")) as s:
        s.sendall(request)
        try:
            head = s.recv(4096)
        except ConnectionResetError:
            return None
        return head.split(b" ", 2)[1] if head.startswith(b"HTTP/") else None


def test_own_ports_are_refused_and_the_proxy_stays_healthy(qorvane):
    proxy = qorvane(services=("socks", "http"), auth_model=0)
    socks, http = proxy.port("socks"), proxy.port("http")
    echo = EchoServer()
    try:
        assert socks_reply(proxy, "127.0.0.1", echo.port) == 0, "an ordinary destination is reached"
        before = descriptors(proxy)

        for host in ("127.0.0.1", "127.0.0.2", "0.0.0.0", b"localhost"):
            for port in (socks, http):
                assert socks_reply(proxy, host, port) != 0, (host, port)

        with connect(socks) as player:
            player.sendall(first_message(f"127.0.0.1:{socks}"))
            assert closed_without_reply(player)
        assert file_index(proxy) == 0, "no MMS session was opened, let alone a chain of them"

        for request in (b"GET http://127.0.0.1:%d/ HTTP/1.0\r\n\r\n" % http,
                        b"CONNECT 127.0.0.1:%d HTTP/1.0\r\n\r\n" % socks):
            assert http_status(proxy, request) != b"200", request

        assert wait_until(lambda: descriptors(proxy) <= before, limit=5), (before, descriptors(proxy))
        assert socks_reply(proxy, "127.0.0.1", echo.port) == 0, "still serving"
    finally:
        echo.stop()
