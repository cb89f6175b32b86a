"""ftp:// and gopher:// URLs through the HTTP proxy: curl against pyftpdlib (anonymous, passive)
and a scripted gopher server. The content arrives as raw bytes without an HTTP head, a failure
closes the connection without data, the switches StartFTPWeb and StartGopher are honoured, the
content filter sees the fetched blocks and the request log carries "OTHERS GET <url> "."""

import os
import socket
import subprocess
import tempfile
import threading

import pytest

from qorvane_fixture import Account, ProcessPeer, WebFilter, free_port, wait_port

PYTHON = "/usr/bin/python3"  # Debian's, which has pyftpdlib


def curl(*args):
    return subprocess.run(["curl", "-s", "-S", "--http0.9", "--max-time", "15", *args],
                          capture_output=True, timeout=30)


@pytest.fixture
def ftp_root(cleanup):
    """An anonymous pyftpdlib serving a directory with a binary file: (port, root, content)."""
    root = tempfile.mkdtemp(prefix="qorvane-ftpweb-")
    content = os.urandom(300 * 1024)
    with open(os.path.join(root, "data.bin"), "wb") as f:
        f.write(content)
    for _ in range(3):
        port = free_port()
        peer = ProcessPeer([PYTHON, "-m", "pyftpdlib", "-i", "127.0.0.1", "-p", str(port), "-d", root])
        if wait_port(port, proc=peer.proc):
            cleanup(peer.stop)
            return port, root, content
        peer.stop()
    raise AssertionError("pyftpdlib did not start:\n" + peer.output())


class GopherServer:
    """Answers each selector line with the document of `pages` (or an error item) and closes."""

    def __init__(self, pages):
        self.pages = pages
        self.selectors = []
        self._sock = socket.socket()
        self._sock.bind(("127.0.0.1", 0))
        self._sock.listen(8)
        self._sock.settimeout(0.2)
        self.port = self._sock.getsockname()[1]
        self._running = True
        self._thread = threading.Thread(target=self._serve, daemon=True)
        self._thread.start()

    def _serve(self):
        while self._running:
            try:
                conn, _ = self._sock.accept()
            except OSError:
                continue
            with conn:
                conn.settimeout(5)
                line = b""
                try:
                    while not line.endswith(b"\r\n"):
                        chunk = conn.recv(1024)
                        if not chunk:
                            break
                        line += chunk
                    selector = line.rstrip(b"\r\n").decode()
                    self.selectors.append(selector)
                    conn.sendall(self.pages.get(selector, b"3no such selector\t\terror.host\t1\r\n.\r\n"))
                except OSError:
                    pass

    def stop(self):
        self._running = False
        self._sock.close()
        self._thread.join(timeout=2)


MENU = (b"iWelcome to the test hole\t\tlocalhost\t70\r\n"
        b"0A text file\t/notes.txt\t127.0.0.1\t70\r\n.\r\n")
NOTES = b"plain notes, nothing forbidden here\r\n" * 200
SECRET = b"this document mentions forbiddenword in its middle\r\n"


@pytest.fixture
def gopher(cleanup):
    server = GopherServer({"/": MENU, "/notes.txt": NOTES, "/secret.txt": SECRET})
    cleanup(server.stop)
    return server


def gopher_get(proxy_port, gopher_port, path):
    target = f"gopher://127.0.0.1:{gopher_port}{path}"
    return curl("-x", f"http://127.0.0.1:{proxy_port}", "--request-target", target,
                f"http://127.0.0.1:{gopher_port}/")


def test_an_ftp_file_arrives_as_raw_bytes_and_is_logged(qorvane, ftp_root):
    ftp_port, _, content = ftp_root
    proxy = qorvane()
    result = curl("-x", f"http://127.0.0.1:{proxy.port('http')}", f"ftp://127.0.0.1:{ftp_port}/data.bin")
    assert result.returncode == 0, result.stderr
    assert result.stdout == content
    assert proxy.wait_log(f"Unknown OTHERS GET ftp://127.0.0.1:{ftp_port}/data.bin ")

    listing = curl("-x", f"http://127.0.0.1:{proxy.port('http')}", f"ftp://127.0.0.1:{ftp_port}/")
    assert b"data.bin" in listing.stdout


def test_a_missing_ftp_file_closes_the_connection_without_data(qorvane, ftp_root):
    ftp_port = ftp_root[0]
    proxy = qorvane()
    with socket.create_connection(("127.0.0.1", proxy.port("http")), timeout=10) as s:
        s.sendall(b"GET ftp://127.0.0.1:%d/missing.bin HTTP/1.1\r\n\r\n" % ftp_port)
        assert s.recv(100) == b""
    assert not any("missing.bin" in line for line in proxy.log_lines())


def test_a_gopher_menu_and_document_arrive_and_are_logged(qorvane, gopher):
    proxy = qorvane()
    menu = gopher_get(proxy.port("http"), gopher.port, "/1/")
    assert menu.returncode == 0, menu.stderr
    assert menu.stdout == MENU
    notes = gopher_get(proxy.port("http"), gopher.port, "/0/notes.txt")
    assert notes.stdout == NOTES
    assert gopher.selectors == ["/", "/notes.txt"]
    assert proxy.wait_log(f"Unknown OTHERS GET gopher://127.0.0.1:{gopher.port}/0/notes.txt ")


@pytest.mark.parametrize("switch, scheme", [("StartFTPWeb", "ftp"), ("StartGopher", "gopher")])
def test_a_switched_off_kind_closes_without_data(qorvane, ftp_root, gopher, switch, scheme):
    proxy = qorvane(settings={"System": {switch: "0"}})
    port = ftp_root[0] if scheme == "ftp" else gopher.port
    with socket.create_connection(("127.0.0.1", proxy.port("http")), timeout=10) as s:
        s.sendall(b"GET %s://127.0.0.1:%d/1/ HTTP/1.1\r\n\r\n" % (scheme.encode(), port))
        assert s.recv(100) == b""
    assert gopher.selectors == []


def test_the_content_filter_sees_fetched_blocks(qorvane, gopher):
    proxy = qorvane(accounts=[Account("lan", web_filter=0)], filters=[WebFilter("words", words="forbiddenword")])
    blocked = gopher_get(proxy.port("http"), gopher.port, "/0/secret.txt")
    assert b"The site is blocked by web content filter." in blocked.stdout
    assert b"mentions" not in blocked.stdout
    fine = gopher_get(proxy.port("http"), gopher.port, "/0/notes.txt")
    assert fine.stdout == NOTES
