"""The news proxy with Python's nntplib as the newsreader and a small scripted NNTP server that
records every line it is sent, so that the login is checked as the real server sees it.

The proxy always contacts port 119, so the server needs root to listen there; each run takes a
loopback address of its own (127.0.0.60 and up)."""

import os
import socket
import threading

import pytest

from greeting_probe import start_greeting
from qorvane_fixture import wait_until

nntplib = pytest.importorskip("nntplib")

pytestmark = pytest.mark.skipif(os.geteuid() != 0, reason="the news server must listen on port 119, which needs root")

ARTICLE = [b"Subject: through the proxy", b"From: a@example.org", b"", b"first body line", b"..dotted line"]


class ScriptedNewsServer:
    """An NNTP server on (address, 119) that knows one user (alice, s3cret) and one group."""

    def __init__(self, address):
        self.address = address
        self.sessions = []  # lists of the lines received, one per connection
        self._sock = socket.socket()
        self._sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self._sock.bind((address, 119))
        self._sock.listen(8)
        self._sock.settimeout(0.2)
        self._running = True
        self._threads = [threading.Thread(target=self._accept, daemon=True)]
        self._threads[0].start()

    def _accept(self):
        while self._running:
            try:
                conn, _ = self._sock.accept()
            except OSError:
                continue
            lines = []
            self.sessions.append(lines)
            t = threading.Thread(target=self._serve, args=(conn, lines), daemon=True)
            t.start()
            self._threads.append(t)

    def _serve(self, conn, lines):
        conn.settimeout(10)
        with conn, conn.makefile("rb") as reader:
            user = None
            conn.sendall(b"200 scripted news server ready\r\n")
            for raw in reader:
                line = raw.rstrip(b"\r\n").decode("latin-1")
                lines.append(line)
                word = line.upper()
                if word == "MODE READER":
                    reply = "200 reader mode, posting permitted"
                elif word.startswith("AUTHINFO USER "):
                    user = line[14:]
                    reply = "381 password required"
                elif word.startswith("AUTHINFO PASS "):
                    reply = "281 welcome" if (user, line[14:]) == ("alice", "s3cret") else "481 rejected"
                elif word == "CAPABILITIES":
                    reply = "101 list follows\r\nVERSION 2\r\nREADER\r\n."
                elif word == "GROUP LOCAL.TEST":
                    reply = "211 1 1 1 local.test"
                elif word == "ARTICLE 1":
                    reply = "220 1 <1@scripted> article\r\n" + "\r\n".join(l.decode() for l in ARTICLE) + "\r\n."
                elif word == "QUIT":
                    conn.sendall(b"205 bye\r\n")
                    return
                else:
                    reply = "500 unknown command"
                conn.sendall(reply.encode() + b"\r\n")

    def stop(self):
        self._running = False
        self._sock.close()
        for t in self._threads:
            t.join(timeout=2)


class Rfc977Reader(nntplib.NNTP):
    """A newsreader of the kind the proxy serves: MODE READER first, no CAPABILITIES before the
    login (nntplib asks for them first and would take the proxy's greeting for a bad reply)."""

    _logging_in = False

    def getcapabilities(self):
        if not self._logging_in:
            self._caps = {}
            return self._caps
        return super().getcapabilities()

    def login(self, *args, **kwargs):
        self._logging_in = True
        return super().login(*args, **kwargs)


def free_loopback_address():
    for last in range(60, 120):
        address = f"127.0.0.{last}"
        with socket.socket() as s:
            try:
                s.bind((address, 119))
            except OSError:
                continue
            return address
    pytest.skip("no free loopback address with TCP port 119")


@pytest.fixture
def news(qorvane, cleanup):
    server = ScriptedNewsServer(free_loopback_address())
    cleanup(server.stop)
    proxy = start_greeting(qorvane, "news", b"200 Qorvane NNTP Service\r\n")
    return proxy, server


def lines_until_closed(sock, limit=5.0):
    sock.settimeout(limit)
    data = b""
    while True:
        try:
            chunk = sock.recv(4096)
        except socket.timeout:
            return data, False
        except ConnectionResetError:  # closed with our lines still unread
            return data, True
        if not chunk:
            return data, True
        data += chunk


def test_newsreader_logs_in_at_the_named_server_and_reads(news):
    proxy, server = news
    reader = Rfc977Reader("127.0.0.1", proxy.port("news"), user="alice#" + server.address, password="s3cret",
                          readermode=True, usenetrc=False, timeout=10)
    assert reader.getwelcome() == "200 Qorvane NNTP Service"
    _, count, first, last, name = reader.group("local.test")
    assert (count, name) == (1, "local.test")
    _, info = reader.article(1)
    assert info.lines[-2:] == [b"first body line", b".dotted line"]
    reader.quit()
    assert server.sessions[0] == ["MODE READER", "AUTHINFO USER alice", "AUTHINFO PASS s3cret", "CAPABILITIES",
                                  "GROUP local.test", "ARTICLE 1", "QUIT"]
    line = proxy.wait_log("OPEN " + server.address)
    assert line and "NEWS" in line


def test_the_real_servers_refusal_reaches_the_newsreader(news):
    proxy, server = news
    with pytest.raises(nntplib.NNTPTemporaryError, match="481 rejected"):
        Rfc977Reader("127.0.0.1", proxy.port("news"), user="alice#" + server.address, password="wrong",
                     readermode=True, usenetrc=False, timeout=10)
    assert wait_until(lambda: server.sessions and server.sessions[0][-1] == "AUTHINFO PASS wrong")


def test_login_variants_as_the_server_sees_them(news):
    proxy, server = news
    host = server.address
    # No account before the "#": the proxy says OK itself and logs in nowhere; an account that
    # holds "#" is kept whole, the split being at the last one.
    for user, proxy_answer, expected in [
        ("#" + host, b"250 OK!\r\n", ["MODE READER", "GROUP local.test"]),
        ("team#b#" + host, b"", ["MODE READER", "AUTHINFO USER team#b", "AUTHINFO PASS pw", "GROUP local.test"]),
    ]:
        before = len(server.sessions)
        with socket.create_connection(("127.0.0.1", proxy.port("news")), timeout=10) as s:
            f = s.makefile("rb")
            assert f.readline() == b"200 Qorvane NNTP Service\r\n"
            s.sendall(b"mode reader\r\n")
            assert f.readline() == b"200 Qorvane NNTP Service\r\n"
            s.sendall(b"authinfo user " + user.encode() + b"\r\n")
            assert f.readline() == b"381 wait for pass\r\n"
            s.sendall(b"AUTHINFO PASS pw\r\n")
            if proxy_answer:
                assert f.readline() == proxy_answer
            else:
                assert f.readline() == b"481 rejected\r\n"
            s.sendall(b"GROUP local.test\r\n")
            assert f.readline() == b"211 1 1 1 local.test\r\n"
        assert wait_until(lambda: len(server.sessions) > before and server.sessions[before] == expected), \
            server.sessions


@pytest.mark.parametrize("dialogue", [
    # The first command is answered by the greeting, whatever it is; then a PASS where USER is due.
    [b"AUTHINFO USER alice#HOST\r\n", b"AUTHINFO PASS s3cret\r\n"],
    [b"MODE READER\r\n", b"AUTHINFO USER alice-at-HOST\r\n"],          # no "#"
    [b"MODE READER\r\n", b"AUTHINFO USER alice#bad host\r\n"],         # no host name
    [b"MODE READER\r\n", b"AUTHINFO USER al\rQUIT#HOST\r\n", b"AUTHINFO PASS x\r\n"],  # CR in the account
    [b"MODE READER\r\n", b"AUTHINFO USER alice#HOST\r\n", b"GROUP local.test\r\n"],
    [b"MODE READER\r\n", b"AUTHINFO USER " + b"a" * 4081 + b"#HOST\r\n"],  # a 4095-octet line
], ids=["pass-for-user", "no-hash", "bad-host", "control-in-account", "no-pass", "overlong"])
def test_unexpected_lines_close_without_a_reply(news, dialogue):
    proxy, server = news
    with socket.create_connection(("127.0.0.1", proxy.port("news")), timeout=10) as s:
        f = s.makefile("rb")
        assert f.readline() == b"200 Qorvane NNTP Service\r\n"
        for line in dialogue:
            s.sendall(line.replace(b"HOST", server.address.encode()))
        data, closed = lines_until_closed(s)
        assert closed
        assert data in (b"200 Qorvane NNTP Service\r\n", b"200 Qorvane NNTP Service\r\n381 wait for pass\r\n")
    assert server.sessions == []
