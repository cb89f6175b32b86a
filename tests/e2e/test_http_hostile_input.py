"""HTTP proxy against hostile input: hosts hidden behind "?@" or "#@", numeric spellings of an
address, heads that another hop could frame otherwise (400, nothing forwarded), the head limit
counting only forwarded lines, the log naming the session's account whatever Proxy-Authorization
claims, and refusals that curl and a browser show as a 403 page."""

import os
import shutil
import subprocess

import pytest

from qorvane_fixture import Account, HttpOrigin, TcpRecorder, WebFilter
from test_http_access import exchange, notice_page
from test_http_tunnels import web_route


def curl(*args):
    return subprocess.run(["curl", "-s", "-S", "--max-time", "15", *args], capture_output=True, timeout=30)


@pytest.fixture
def origin(cleanup):
    server = HttpOrigin()
    cleanup(server.stop)
    return server


def test_a_host_behind_query_or_fragment_is_the_host_that_is_filtered(qorvane, cleanup):
    # The upstream proxy reads the host of an absolute URL as RFC 3986 does; it must only ever
    # be asked for hosts that the permit list allows.
    upstream = TcpRecorder(answer=lambda data: b"HTTP/1.0 204 No Content\r\n\r\n" if b"\r\n\r\n" in data else None)
    cleanup(upstream.stop)
    proxy = qorvane(accounts=[Account("lan", web_filter=0)], settings=web_route(upstream.port),
                    filters=[WebFilter("GoodOnly", sites="*.good.example", site_model=0)])
    port = proxy.port("http")

    received, closed = exchange(port, b"GET http://evil.example?@x.good.example/ HTTP/1.1\r\nHost: x\r\n\r\n")
    notice = notice_page(received)
    assert closed and b"Site: evil.example:80\r\n" in notice and b"Filter Type: Permit\r\n" in notice
    assert exchange(port, b"GET http://evil.example#@x.good.example/ HTTP/1.1\r\nHost: x\r\n\r\n") == (b"", True)

    received, _ = exchange(port, b"GET http://me:pw@x.good.example/ok?q HTTP/1.0\r\nHost: x\r\n\r\n")
    assert received.startswith(b"HTTP/1.0 204"), received
    assert [upstream.received(i).split(b"\r\n")[0] for i in range(len(upstream.connections))] == [
        b"GET http://x.good.example:80/ok?q HTTP/1.0"]
    assert proxy.wait_log("lan HTTP GET http://x.good.example/ok?q")
    assert not any("pw@" in line for line in proxy.log_lines())


SPELLINGS = ["2130706433", "0x7f.1", "127.1", "0177.0.0.1", "127.0.0.1."]


def test_every_spelling_of_an_address_meets_its_site_and_url_patterns(qorvane, origin, cleanup):
    other = HttpOrigin()
    cleanup(other.stop)
    proxy = qorvane(accounts=[Account("lan", web_filter=0)],
                    filters=[WebFilter("NoOrigin", sites=f"127.0.0.1:{origin.port}",
                                       urls=f"http://127.0.0.1:{other.port}/private")])
    port = proxy.port("http")
    for host in SPELLINGS:
        for request in (f"GET http://{host}:{origin.port}/x HTTP/1.1\r\nHost: x\r\n\r\n",
                        f"CONNECT {host}:{origin.port} HTTP/1.1\r\n\r\n"):
            received, _ = exchange(port, request.encode())
            assert f"Site: 127.0.0.1:{origin.port}\r\n".encode() in notice_page(received), request
        received, _ = exchange(port, f"GET http://{host}:{other.port}/private HTTP/1.1\r\nHost: x\r\n\r\n".encode())
        assert b"blocked by web URL filter" in notice_page(received), host
    assert origin.requests == [] and other.requests == []

    # Allowed requests are connected to and logged under the dotted form.
    result = curl("-x", f"http://127.0.0.1:{port}", f"http://2130706433:{other.port}/open")
    assert b"ok /open" in result.stdout, result.stderr
    assert proxy.wait_log(f"lan HTTP GET http://127.0.0.1:{other.port}/open")


SMUGGLING = [
    "Content-Length : 5\r\n",                                   # blank before the colon
    "Transfer-Encoding\t: chunked\r\n",
    "X-A: 1\r\n Content-Length: 5\r\n",                        # a folded line
    "X-A: 1\r\n\tTransfer-Encoding: chunked\r\n",
    "Content-Length: 5\r\nTransfer-Encoding: chunked\r\n",     # both framings
    "Transfer-Encoding: chunked\r\nContent-Length: 5\r\n",
    "Content-Length: 5\r\nContent-Length: 6\r\n",              # differing lengths
    "Content-Length: 5, 6\r\n",
    "Content-Length: +5\r\n",                                   # not digits
    "Transfer-Encoding: identity\r\n",                          # chunked is not last
    "No colon in this line\r\n",
]


def test_heads_that_could_be_framed_two_ways_are_answered_400(qorvane, origin):
    proxy = qorvane(accounts=[Account("lan")])
    port = proxy.port("http")
    for headers in SMUGGLING:
        request = f"POST {origin.url('/smuggle')} HTTP/1.1\r\nHost: x\r\n{headers}\r\nhello".encode()
        received, closed = exchange(port, request)
        assert closed and received.startswith(b"HTTP/1.0 400 Bad Request\r\n"), (headers, received)
    assert origin.requests == []
    result = curl("-x", f"http://127.0.0.1:{port}", "-d", "hello", origin.url("/fine"))
    assert b"ok /fine" in result.stdout and origin.requests[-1]["body"] == b"hello"


def test_dropped_lines_do_not_count_towards_the_head_limit(qorvane, origin):
    proxy = qorvane(accounts=[Account("lan")], settings={"Log": {"SaveWebTitleEx": "1"}})
    port = proxy.port("http")
    dropped = "Proxy-Authorization: Basic eDp5\r\nAccept-Encoding: gzip\r\n" * 10
    for kept, answered in ((50, True), (51, False)):
        lines = "".join(f"X-Line-{i}: v\r\n" for i in range(kept - 2))
        request = f"GET {origin.url(f'/kept{kept}')} HTTP/1.0\r\nHost: x\r\n{dropped}{lines}\r\n".encode()
        received, closed = exchange(port, request)
        assert closed and (b"ok /kept50" in received) == answered, kept
    assert [r["path"] for r in origin.requests] == ["/kept50"]
    assert len(origin.requests[0]["lines"]) == 50


def test_the_log_names_the_sessions_account_not_an_unchecked_header(qorvane, origin):
    proxy = qorvane(accounts=[Account("lan")])
    result = curl("-x", f"http://127.0.0.1:{proxy.port('http')}", "-H",
                  "Proxy-Authorization: Basic bWFsbG9yeTp4", origin.url("/who"))  # mallory:x
    assert b"ok /who" in result.stdout, result.stderr
    line = proxy.wait_log(f"HTTP GET {origin.url('/who')}")
    assert " 127.0.0.1 lan HTTP " in line and "mallory" not in line, line


def test_a_refused_client_is_shown_the_notice_as_a_403_page(qorvane, origin):
    proxy = qorvane(accounts=[Account("elsewhere", ip=("10.9.9.9", "10.9.9.9"))])
    result = curl("-i", "-x", f"http://127.0.0.1:{proxy.port('http')}", origin.url("/refused"))
    assert result.returncode == 0, result.stderr
    assert b"HTTP/0.9" not in result.stderr
    notice = notice_page(result.stdout)
    assert notice.startswith(b"<pre>\r\n") and notice.endswith(b"\r\n</pre>"), notice
    assert origin.requests == []


@pytest.mark.skipif(shutil.which("chromium") is None, reason="chromium is not installed")
def test_a_browser_shows_the_refusal_notice(qorvane, origin, tmp_path):
    proxy = qorvane(accounts=[Account("elsewhere", ip=("10.9.9.9", "10.9.9.9"))])
    argv = ["chromium", "--headless", "--disable-gpu", "--no-first-run", "--disable-background-networking",
            "--disable-component-update", "--disable-sync", f"--user-data-dir={tmp_path / 'profile'}",
            f"--proxy-server=http://127.0.0.1:{proxy.port('http')}", "--proxy-bypass-list=<-loopback>",
            "--dump-dom", origin.url("/refused")]
    if os.geteuid() == 0:
        argv.insert(1, "--no-sandbox")
    dom = subprocess.run(argv, capture_output=True, timeout=90).stdout
    assert b"Auth result: Invalid user." in dom and b"IP Address: 127.0.0.1" in dom, dom[:500]
    assert origin.requests == []
