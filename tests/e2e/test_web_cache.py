"""The web cache behind the HTTP proxy (WebCached=1): curl and raw sockets against an origin that
counts what it serves. A second GET is answered from the cache without reaching the origin;
Pragma no-cache, an expired copy and answers a shared cache may not keep go to the origin;
LoadFromCache serves the stored copy anyway; a chunked answer is replayed unchunked; the cache
survives a restart and a kill in the middle of a write; a corrupt index row or a missing or
truncated body file falls back to the origin."""

import http.server
import os
import signal
import socket
import sqlite3
import subprocess
import threading
import time

import pytest

from qorvane_fixture import Account, Qorvane, WebFilter, wait_until

PAGE = b"<html><head><title>Cached Page</title></head><body>" + b"x" * 20000 + b"</body></html>"


class CountingOrigin:
    """HTTP/1.1 origin on 127.0.0.1. `served` counts requests per path; `pages` maps a path to
    (status, {header: value}, body); "/chunked" answers in chunks, "/slow" sends half its body
    and then waits until `release` is set."""

    def __init__(self, pages=None):
        origin = self
        self.pages = dict(pages or {})
        self.served = {}
        self.release = threading.Event()
        self._lock = threading.Lock()

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *args):
                pass

            def do_GET(self):
                with origin._lock:
                    count = origin.served.get(self.path, 0) + 1
                    origin.served[self.path] = count
                if self.path == "/chunked":
                    self.send_response(200)
                    self.send_header("Transfer-Encoding", "chunked")
                    self.end_headers()
                    for piece in (b"first piece,", b"second piece,", b"count %d" % count):
                        self.wfile.write(b"%x\r\n%s\r\n" % (len(piece), piece))
                    self.wfile.write(b"0\r\n\r\n")
                    return
                if self.path in ("/gone", "/not-modified"):
                    # A head without a length: what follows it is no body of this answer.
                    status = b"410 Gone" if self.path == "/gone" else b"304 Not Modified"
                    self.wfile.write(b"HTTP/1.1 %s\r\nX-Count: %d\r\n\r\nstray bytes" % (status, count))
                    self.close_connection = True
                    return
                if self.path == "/slow":
                    self.send_response(200)
                    self.send_header("Content-Length", str(2 * len(PAGE)))
                    self.end_headers()
                    self.wfile.write(PAGE)
                    self.wfile.flush()
                    origin.release.wait(20)
                    try:
                        self.wfile.write(PAGE)
                    except OSError:  # the proxy was killed
                        pass
                    return
                status, headers, body = origin.pages.get(self.path, (200, {}, None))
                if body is None:
                    body = PAGE + b"count %d" % count
                self.send_response(status)
                for key, value in headers.items():
                    self.send_header(key, value)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

        self._server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self._server.daemon_threads = True
        self.port = self._server.server_address[1]
        threading.Thread(target=self._server.serve_forever, kwargs={"poll_interval": 0.1}, daemon=True).start()

    def url(self, path):
        return f"http://127.0.0.1:{self.port}{path}"

    def count(self, path):
        with self._lock:
            return self.served.get(path, 0)

    def stop(self):
        self.release.set()
        self._server.shutdown()
        self._server.server_close()


@pytest.fixture
def origin(cleanup):
    server = CountingOrigin({
        "/no-store": (200, {"Cache-Control": "no-store"}, None),
        "/private": (200, {"Cache-Control": "private, max-age=60"}, None),
        "/cookie": (200, {"Set-Cookie": "session=alice"}, None),
        "/missing": (404, {}, b"not here"),
        "/pragma": (200, {"Pragma": "no-cache"}, None),
    })
    cleanup(server.stop)
    return server


CACHE_ON = {"System": {"WebCached": "1"}}


def curl(proxy, *args):
    return subprocess.run(["curl", "-s", "-S", "--max-time", "15", "-x", f"http://127.0.0.1:{proxy.port('http')}",
                           *args], capture_output=True, timeout=30)


def raw_get(proxy, url, extra=b""):
    """One GET on a fresh connection that asks to be closed, read until the proxy closes it."""
    with socket.create_connection(("127.0.0.1", proxy.port("http")), timeout=15) as s:
        s.sendall(b"GET %s HTTP/1.1\r\nHost: x\r\nConnection: close\r\n%s\r\n" % (url.encode(), extra))
        data = b""
        while chunk := s.recv(65536):
            data += chunk
    return data


def index(proxy):
    return sqlite3.connect(os.path.join(proxy.home, "Cache", "index.db"), timeout=5)


def fetched(proxy, url, *args):
    """curl's answer, once the proxy has stored it (the entry is added when the fetch has ended,
    a moment after the client has the last byte)."""
    answer = curl(proxy, *args, url).stdout
    path = os.path.join(proxy.home, "Cache", "index.db")

    def stored():
        if not os.path.exists(path):
            return False
        with index(proxy) as db:
            return db.execute("SELECT COUNT(*) FROM entries WHERE url = ?", (url,)).fetchone()[0] == 1
    assert wait_until(stored)
    return answer


def test_a_second_get_is_answered_from_the_cache_and_logged(qorvane, origin):
    proxy = qorvane(settings={**CACHE_ON, "Log": {"SaveWebTitleEx": "1"}})
    first = fetched(proxy, origin.url("/page"))
    # Two hits on one connection: a stored copy with its length keeps the connection open.
    again = curl(proxy, "-v", origin.url("/page"), origin.url("/page"))
    assert again.returncode == 0, again.stderr
    assert first == PAGE + b"count 1" and again.stdout == first * 2
    assert b"Re-using existing connection" in again.stderr
    assert origin.count("/page") == 1
    assert proxy.wait_log(f"Unknown HTTP GETCache http://127.0.0.1:{origin.port}/page Cached Page")
    assert len([line for line in proxy.log_lines() if "GETCache" in line]) == 3


def restarted(proxy, settings, cleanup):
    """The program started again on the same program directory (and so the same cache)."""
    proxy.stop()
    again = Qorvane(settings=settings, home=proxy.home).start()
    cleanup(again.stop)
    return again


def age_entries(proxy, seconds):
    """Moves the synchronisation time of every entry back; the program is stopped meanwhile,
    as it keeps recently used entries in memory."""
    proxy.stop()
    with index(proxy) as db:
        db.execute("UPDATE entries SET sync_time = sync_time - ?", (seconds,))


def test_pragma_no_cache_and_an_expired_copy_reach_the_origin(origin, cleanup):
    proxy = Qorvane(settings=CACHE_ON).start()
    cleanup(proxy.cleanup)
    url = origin.url("/page")
    fetched(proxy, url)
    assert curl(proxy, "-H", "Pragma: no-cache", url).stdout.endswith(b"count 2")
    time.sleep(0.5)  # the new copy replaces the old one
    assert curl(proxy, url).stdout.endswith(b"count 2")
    age_entries(proxy, 59 * 60)
    proxy = restarted(proxy, CACHE_ON, cleanup)
    assert curl(proxy, url).stdout.endswith(b"count 2")  # 59 minutes old: still fresh
    age_entries(proxy, 60)
    proxy = restarted(proxy, CACHE_ON, cleanup)
    assert curl(proxy, url).stdout.endswith(b"count 3")
    assert origin.count("/page") == 3


def test_load_from_cache_serves_the_stored_copy_whatever_its_age(origin, cleanup):
    settings = {"System": {"WebCached": "1"}, "Cache": {"LoadFromCache": "1"}}
    proxy = Qorvane(settings=settings).start()
    cleanup(proxy.cleanup)
    url = origin.url("/pragma")
    fetched(proxy, url)
    age_entries(proxy, 86400)
    proxy = restarted(proxy, settings, cleanup)
    assert curl(proxy, "-H", "Pragma: no-cache", url).stdout.endswith(b"count 1")
    assert origin.count("/pragma") == 1


@pytest.mark.parametrize("path, extra", [
    ("/no-store", b""), ("/private", b""), ("/cookie", b""), ("/missing", b""), ("/pragma", b""),
    ("/page", b"Authorization: Basic YTpi\r\n"),
])
def test_answers_a_shared_cache_may_not_keep_go_to_the_origin_each_time(qorvane, origin, path, extra):
    proxy = qorvane(settings=CACHE_ON)
    for _ in range(2):
        answer = raw_get(proxy, origin.url(path), extra)
        assert answer.startswith(b"HTTP/1.") and b"\r\n\r\n" in answer
    assert origin.count(path) == 2
    if path == "/missing":
        assert answer.startswith(b"HTTP/1.1 404") and answer.endswith(b"not here")


@pytest.mark.parametrize("path, status", [("/gone", b"410 Gone"), ("/not-modified", b"304 Not Modified")])
def test_an_answer_without_a_body_is_relayed_as_its_head_and_logged(qorvane, origin, path, status):
    proxy = qorvane(settings=CACHE_ON)
    answer = raw_get(proxy, origin.url(path))
    assert answer == b"HTTP/1.1 %s\r\nX-Count: 1\r\n\r\n" % status
    assert proxy.wait_log(f"Unknown HTTP GETCache http://127.0.0.1:{origin.port}{path} ")


def test_a_chunked_answer_is_replayed_unchunked(qorvane, origin):
    proxy = qorvane(settings=CACHE_ON)
    for attempt in range(2):
        answer = raw_get(proxy, origin.url("/chunked"))
        if attempt == 0:
            fetched_once = lambda: index(proxy).execute("SELECT COUNT(*) FROM entries").fetchone()[0] == 1
            assert wait_until(fetched_once)
        head, body = answer.split(b"\r\n\r\n", 1)
        assert b"transfer-encoding" not in head.lower()
        assert body == b"first piece,second piece,count 1"
    assert origin.count("/chunked") == 1


def test_the_content_filter_sees_cached_pages(origin, cleanup):
    plain = Qorvane(settings=CACHE_ON).start()
    cleanup(plain.cleanup)
    assert fetched(plain, origin.url("/page")).endswith(b"count 1")
    plain.stop()
    filtered = Qorvane(settings=CACHE_ON, home=plain.home, accounts=[Account("lan", web_filter=0)],
                       filters=[WebFilter("words", words="</body></html>count")]).start()
    cleanup(filtered.stop)
    answer = raw_get(filtered, origin.url("/page"))
    assert b"The site is blocked by web content filter." in answer and b"</html>count 1" not in answer
    assert origin.count("/page") == 1


def test_the_cache_survives_a_restart(origin, cleanup):
    proxy = Qorvane(settings=CACHE_ON).start()
    cleanup(proxy.cleanup)
    assert fetched(proxy, origin.url("/page")).endswith(b"count 1")
    proxy.stop()
    again = Qorvane(settings=CACHE_ON, home=proxy.home).start()
    cleanup(again.stop)
    assert curl(again, origin.url("/page")).stdout.endswith(b"count 1")
    assert origin.count("/page") == 1


def test_a_kill_during_a_write_leaves_no_half_entry(origin, cleanup):
    proxy = Qorvane(settings=CACHE_ON).start()
    cleanup(proxy.cleanup)
    client = subprocess.Popen(["curl", "-s", "--max-time", "20", "-x", f"http://127.0.0.1:{proxy.port('http')}",
                               origin.url("/slow")], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    cache_dir = os.path.join(proxy.home, "Cache")
    assert wait_until(lambda: os.path.isdir(cache_dir) and any(n.endswith(".part") for n in os.listdir(cache_dir)))
    proxy.proc.send_signal(signal.SIGKILL)
    proxy.proc.wait()
    proxy.proc = None
    origin.release.set()
    client.wait(timeout=30)
    again = Qorvane(settings=CACHE_ON, home=proxy.home).start()
    cleanup(again.stop)
    answer = raw_get(again, origin.url("/slow"))
    assert answer.endswith(PAGE + PAGE)
    assert origin.count("/slow") == 2
    assert not any(n.endswith(".part") for n in os.listdir(cache_dir))
    assert raw_get(again, origin.url("/slow")).endswith(PAGE + PAGE) and origin.count("/slow") == 2


def damage_head(proxy, cache_dir):
    with index(proxy) as db:
        db.execute("UPDATE entries SET head = ?", (b"garbage\x00\r\n",))


def delete_body(proxy, cache_dir):
    for name in os.listdir(cache_dir):
        if name.endswith(".body"):
            os.unlink(os.path.join(cache_dir, name))


def truncate_body(proxy, cache_dir):
    for name in os.listdir(cache_dir):
        if name.endswith(".body"):
            os.truncate(os.path.join(cache_dir, name), 100)


def escape_body_name(proxy, cache_dir):
    with index(proxy) as db:
        db.execute("UPDATE entries SET body = '../Qorvane.ini'")


@pytest.mark.parametrize("damage", [damage_head, delete_body, truncate_body, escape_body_name])
def test_a_broken_entry_falls_back_to_the_origin(qorvane, origin, damage):
    proxy = qorvane(settings=CACHE_ON)
    url = origin.url("/page")
    assert fetched(proxy, url).endswith(b"count 1")
    damage(proxy, os.path.join(proxy.home, "Cache"))
    answer = raw_get(proxy, url)
    assert answer.startswith(b"HTTP/1.1 200") and answer.endswith(PAGE + b"count 2")
    assert fetched(proxy, url).endswith(b"count 2")  # stored again, whole
    assert origin.count("/page") == 2


def test_a_url_of_4000_characters_is_cached_like_any_other(qorvane, origin):
    proxy = qorvane(settings=CACHE_ON)
    url = origin.url("/page?" + "q" * 3900)
    assert fetched(proxy, url).endswith(b"count 1")
    assert curl(proxy, url).stdout.endswith(b"count 1")
