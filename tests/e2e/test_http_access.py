"""HTTP proxy, access: the 407 challenge, site, URL and content filters (their notices as 403
pages), and bad input ending the connection cleanly (no answer, or 400 for a head that cannot
be forwarded safely; no stuck worker, the session ended)."""

import socket
import subprocess
import time

import pytest

from qorvane_fixture import Account, HttpOrigin, TcpRecorder, WebFilter


def curl(*args):
    return subprocess.run(["curl", "-s", "-S", "--max-time", "15", *args], capture_output=True, timeout=30)


def exchange(port, data, limit=8.0):
    """Sends data and reads until the proxy closes; (bytes, closed)."""
    with socket.create_connection(("127.0.0.1", port), timeout=limit) as s:
        s.sendall(data)
        received = b""
        while True:
            try:
                chunk = s.recv(65536)
            except socket.timeout:
                return received, False
            except ConnectionResetError:
                return received, True
            if not chunk:
                return received, True
            received += chunk


def notice_page(received):
    """The notice carried by a 403 answer (asserting its framing)."""
    head, _, body = received.partition(b"\r\n\r\n")
    assert head.startswith(b"HTTP/1.0 403 Forbidden\r\n"), received[:200]
    assert b"\r\nContent-Type: text/html" in head
    assert f"\r\nContent-Length: {len(body)}".encode() in head
    return body


@pytest.fixture
def origin(cleanup):
    server = HttpOrigin(pages={"/bad-words": (200, {"Content-Type": "text/html"},
                                              b"<html>this page talks about forbiddenword</html>")})
    cleanup(server.stop)
    return server


def test_proxy_authentication_challenge_wrong_and_right_password(qorvane, origin):
    proxy = qorvane(accounts=[Account("alice", password="s3cret", ip=None)],
                    settings={"StringEx": {"WebAuthTitle": "Test Realm", "AuthorityFailed": "<h1>Denied here</h1>"}})
    via = ["-x", f"http://127.0.0.1:{proxy.port('http')}"]
    for credentials in ([], ["-U", "alice:wrong"], ["-U", "bob:s3cret"]):
        result = curl("-i", *via, *credentials, origin.url("/x"))
        assert result.stdout.startswith(b"HTTP/1.0 407 Unauthorized\r\n"), (credentials, result.stdout)
        assert b'Proxy-Authenticate: Basic realm="Test Realm"\r\n' in result.stdout
        assert result.stdout.endswith(b"\r\n\r\n<h1>Denied here</h1>")
    assert origin.requests == []

    result = curl("-v", *via, "-U", "alice:s3cret", origin.url("/a"), origin.url("/b"))
    assert result.returncode == 0, result.stderr
    assert b"ok /a" in result.stdout and b"ok /b" in result.stdout
    assert b"Re-using existing connection" in result.stderr
    assert all(not l.lower().startswith("proxy-authorization") for r in origin.requests for l in r["lines"])
    assert proxy.wait_log(f"127.0.0.1 alice HTTP GET http://127.0.0.1:{origin.port}/b")


def test_filters_block_sites_urls_and_content_with_their_notices(qorvane, origin, cleanup):
    blocked = HttpOrigin()
    cleanup(blocked.stop)
    proxy = qorvane(accounts=[Account("lan", web_filter=0)],
                    filters=[WebFilter("office", sites=f"127.0.0.1:{blocked.port}", urls=".secret",
                                       words="forbiddenword")])
    port = proxy.port("http")

    def get(url):
        return exchange(port, f"GET {url} HTTP/1.1\r\nHost: x\r\nReferer: http://ref.test/\r\n\r\n".encode())

    received, closed = get(blocked.url("/page"))
    received = notice_page(received)
    assert closed and received.startswith(b"<pre>\r\nThe site is blocked by web site filter.\r\n")
    assert f"Site: 127.0.0.1:{blocked.port}\r\n".encode() in received
    assert b"Account Name: lan\r\n" in received and b"Filter Name: office\r\n" in received
    assert blocked.requests == []

    received, closed = get(origin.url("/file.secret"))
    received = notice_page(received)
    assert closed and received.startswith(b"<pre>\r\nThe site is blocked by web URL filter.\r\n")
    assert f"URL: {origin.url('/file.secret')}\r\n".encode() in received
    assert b"Filter: *.secret*\r\n" in received

    received, closed = get(origin.url("/bad-words"))
    received = notice_page(received)
    assert closed and received.startswith(b"<pre>\r\nThe site is blocked by web content filter.\r\n")
    assert b"Filter: forbiddenword\r\n" in received and b"talks about" not in received
    assert [r["path"] for r in origin.requests] == ["/bad-words"]

    result = curl("-x", f"http://127.0.0.1:{port}", origin.url("/fine"))
    assert result.returncode == 0 and b"ok /fine" in result.stdout


BAD_INPUT = [
    b"\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03garbage\r\n\r\n",
    b"GET /relative HTTP/1.1\r\nHost: x\r\n\r\n",
    b"GET http://127.0.0.1:%d/\x00x HTTP/1.1\r\n\r\n",
    b"GET http://127.0.0.1:%d/ HTTP/1.1\r\nX-Long: " + b"v" * 5000 + b"\r\n\r\n",
    b"GET news://127.0.0.1:%d/ HTTP/1.1\r\n\r\n",
    b"GET ftp://127.0.0.1:%d/ HTTP/1.1\r\n\r\n",
    b"GET http://" + b"h" * 1100 + b"/ HTTP/1.1\r\n\r\n",
    b"CONNECT " + b"h" * 1100 + b":443 HTTP/1.1\r\n\r\n",
    b"GET http://127.0.0.1:%d#@127.0.0.1/ HTTP/1.1\r\n\r\n",
    b"GET http://127.0.0.1:%dx/ HTTP/1.1\r\n\r\n",
    b"GET http://bad%20host/ HTTP/1.1\r\n\r\n",
]


def test_bad_input_ends_the_connection_without_an_answer_and_ends_the_session(qorvane, origin):
    # One connection at a time for this account: a session left behind would make the next
    # connection wait and then be refused with the connection-limit notice.
    proxy = qorvane(accounts=[Account("lan", max_conn=1)], settings={"System": {"SocketIdleTimeout": "0.05"}})
    port = proxy.port("http")
    for data in BAD_INPUT:
        request = data.replace(b"%d", str(origin.port).encode())
        received, closed = exchange(port, request)
        assert (received, closed) == (b"", True), request[:60]
        result = curl("-x", f"http://127.0.0.1:{port}", origin.url("/after"))
        assert b"ok /after" in result.stdout, (request[:60], result.stdout)

    # Half a head, then silence: given up after the idle time-out (3 s here).
    with socket.create_connection(("127.0.0.1", port), timeout=20) as s:
        s.sendall(f"GET {origin.url('/half')} HTTP/1.1\r\nHost: x\r\nX-Part".encode())
        started = time.monotonic()
        assert s.recv(100) == b""
        assert time.monotonic() - started < 15
    result = curl("-x", f"http://127.0.0.1:{port}", origin.url("/after-silence"))
    assert b"ok /after-silence" in result.stdout
    assert all(r["path"] in ("/after", "/after-silence") for r in origin.requests)


def test_a_server_closing_mid_response_ends_the_client_connection(qorvane):
    partial = b"HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n" + b"x" * 5000
    server = TcpRecorder(answer=lambda data: partial if b"\r\n\r\n" in data else None, close_after_answer=True)
    try:
        proxy = qorvane(accounts=[Account("lan", max_conn=1)])
        for _ in range(2):
            received, closed = exchange(proxy.port("http"),
                                        f"GET http://127.0.0.1:{server.port}/ HTTP/1.1\r\nHost: x\r\n\r\n".encode())
            assert closed and received == partial
    finally:
        server.stop()
