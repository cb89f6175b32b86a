"""HTTP proxy, plain forwarding: origin-form rewriting, keep-alive with server-connection reuse,
header rewriting, the title in the request log, request bodies, the head limit, and a browser."""

import os
import re
import shutil
import socket
import struct
import subprocess
import zlib

import pytest

from qorvane_fixture import HttpOrigin, wait_until


def curl(*args, timeout=20):
    return subprocess.run(["curl", "-s", "-S", "--max-time", "10", *args], capture_output=True, timeout=timeout)


def exchange(port, data, wait_for=None, limit=5.0):
    """Sends data on a fresh connection and reads until the peer closes, wait_for has been seen,
    or limit seconds pass. Returns (bytes, closed)."""
    with socket.create_connection(("127.0.0.1", port), timeout=limit) as s:
        s.sendall(data)
        received = b""
        while True:
            try:
                chunk = s.recv(65536)
            except socket.timeout:
                return received, False
            except ConnectionResetError:  # closed with part of the request unread
                return received, True
            if not chunk:
                return received, True
            received += chunk
            if wait_for is not None and received.count(wait_for[0]) >= wait_for[1]:
                return received, False


@pytest.fixture
def origin(cleanup):
    server = HttpOrigin(pages={"/t": (200, {"Content-Type": "text/html"},
                                      b"<html><head><TITLE>Mixed\r\nCase Title</Title></head>hello</html>")})
    cleanup(server.stop)
    return server


def test_absolute_urls_become_origin_form_on_one_reused_server_connection(qorvane, origin):
    proxy = qorvane()
    result = curl("-v", "-x", f"http://127.0.0.1:{proxy.port('http')}", origin.url("/a"), origin.url("/b?q=1"))
    assert result.returncode == 0, result.stderr
    assert b"ok /a" in result.stdout and b"ok /b?q=1" in result.stdout
    assert b"Re-using existing connection" in result.stderr
    assert [r["lines"][0] for r in origin.requests] == ["GET /a HTTP/1.1", "GET /b?q=1 HTTP/1.1"]
    assert origin.requests[0]["conn"] == origin.requests[1]["conn"]
    assert proxy.wait_log(f"Unknown HTTP GET http://127.0.0.1:{origin.port}/a")
    assert proxy.wait_log(f"Unknown HTTP GET http://127.0.0.1:{origin.port}/b?q=1")


def test_a_new_port_closes_the_server_connection_first(qorvane, origin, cleanup):
    other = HttpOrigin()
    cleanup(other.stop)
    proxy = qorvane()
    result = curl("-v", "-x", f"http://127.0.0.1:{proxy.port('http')}",
                  origin.url("/one"), other.url("/two"), origin.url("/three"))
    assert result.returncode == 0, result.stderr
    assert result.stderr.count(b"Re-using existing connection") == 2
    first, third = origin.requests
    assert [first["path"], third["path"], other.requests[0]["path"]] == ["/one", "/three", "/two"]
    assert first["conn"] != third["conn"]
    assert wait_until(lambda: first["conn"] in origin.closed)


def test_headers_are_rewritten_and_the_title_is_logged(qorvane, origin):
    proxy = qorvane(settings={"Networks": {"HTTPXFORWARD": "1"}, "Log": {"SaveWebTitleEx": "1"}})
    head = (f"GET http://127.0.0.1:{origin.port}/t HTTP/1.1\r\n"
            f"Host: 127.0.0.1:{origin.port}\r\n"
            "Proxy-Authorization: Basic dXNlcjpwdw==\r\n"
            "Proxy-Connection: keep-alive\r\n"
            "Accept-Encoding: gzip, deflate\r\n"
            "X-Forwarded-For: 10.1.2.3\r\n"
            "\r\n")
    second_head = f"GET http://127.0.0.1:{origin.port}/plain HTTP/1.1\r\nHost: 127.0.0.1:{origin.port}\r\n\r\n"
    with socket.create_connection(("127.0.0.1", proxy.port("http")), timeout=5) as s:
        for request, answer in ((head, b"hello</html>"), (second_head, b"ok /plain")):
            s.sendall(request.encode())
            received = b""
            while answer not in received:
                chunk = s.recv(65536)
                assert chunk, received
                received += chunk
    first, second = origin.requests
    assert first["lines"] == ["GET /t HTTP/1.1", f"Host: 127.0.0.1:{origin.port}", "Connection: keep-alive",
                              "X-Forwarded-For: 10.1.2.3", "X-Forwarded-For: 10.1.2.3,127.0.0.1"]
    assert second["lines"] == ["GET /plain HTTP/1.1", f"Host: 127.0.0.1:{origin.port}",
                               "X-Forwarded-For: 127.0.0.1"]
    assert proxy.wait_log(f"HTTP GET http://127.0.0.1:{origin.port}/tMixedCase Title")


def test_accept_encoding_stays_when_titles_are_not_recorded(qorvane, origin):
    proxy = qorvane()
    result = curl("-x", f"http://127.0.0.1:{proxy.port('http')}", "-H", "Accept-Encoding: gzip", origin.url("/t"))
    assert result.returncode == 0, result.stderr
    assert "Accept-Encoding: gzip" in origin.requests[0]["lines"]
    assert not any(l.lower().startswith("x-forwarded-for") for l in origin.requests[0]["lines"])
    line = proxy.wait_log(f"HTTP GET http://127.0.0.1:{origin.port}/t")
    assert line.endswith(f"/t")


def test_request_bodies_are_copied_exactly_before_the_next_head(qorvane, origin):
    proxy = qorvane()
    body = bytes(range(256)) * 39 + b"0123456789abcdef"  # 10000 bytes
    chunked = b"5\r\nhello\r\n1a;x=y\r\nabcdefghijklmnopqrstuvwxyz\r\n0\r\nX-Trailer: 1\r\n\r\n"
    target = f"http://127.0.0.1:{origin.port}"
    data = (f"POST {target}/upload HTTP/1.1\r\nHost: x\r\nContent-Length: {len(body)}\r\n\r\n".encode() + body +
            f"POST {target}/chunks HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n".encode() + chunked +
            f"GET {target}/after HTTP/1.1\r\nHost: x\r\n\r\n".encode())
    received, _ = exchange(proxy.port("http"), data, wait_for=(b"HTTP/1.1 200", 3))
    assert received.count(b"HTTP/1.1 200") == 3
    assert [r["path"] for r in origin.requests] == ["/upload", "/chunks", "/after"]
    assert origin.requests[0]["body"] == body
    assert origin.requests[1]["body"] == b"helloabcdefghijklmnopqrstuvwxyz"
    assert len({r["conn"] for r in origin.requests}) == 1

    # curl's own 10000-byte POST followed by a GET on the same connection.
    upload = os.path.join(proxy.home, "upload.bin")
    with open(upload, "wb") as f:
        f.write(body)
    result = curl("-v", "-x", f"http://127.0.0.1:{proxy.port('http')}", "--data-binary", f"@{upload}",
                  f"{target}/curl-post", "--next", "-x", f"http://127.0.0.1:{proxy.port('http')}", f"{target}/next")
    assert result.returncode == 0, result.stderr
    assert b"Re-using existing connection" in result.stderr
    assert origin.requests[3]["body"] == body and origin.requests[4]["path"] == "/next"


@pytest.mark.parametrize("lines, answered", [(50, True), (51, False)])
def test_a_head_of_more_than_fifty_lines_closes_the_connection(qorvane, origin, lines, answered):
    proxy = qorvane()
    head = f"GET http://127.0.0.1:{origin.port}/limit HTTP/1.1\r\nHost: x\r\n"
    head += "".join(f"X-Filler-{i}: {i}\r\n" for i in range(lines - 2)) + "\r\n"
    received, closed = exchange(proxy.port("http"), head.encode(), wait_for=(b"ok /limit", 1))
    if answered:
        assert b"ok /limit" in received
    else:
        assert (received, closed) == (b"", True)
        assert origin.requests == []


def png_pixels(path):
    """(width, height, rows of RGB(A) bytes) of an 8-bit non-interlaced PNG."""
    with open(path, "rb") as f:
        data = f.read()
    assert data[:8] == b"\x89PNG\r\n\x1a\n"
    pos, idat, header = 8, b"", None
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        chunk = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", chunk)
        elif kind == b"IDAT":
            idat += chunk
        pos += 12 + length
    width, height, depth, color, _, _, interlace = header
    assert depth == 8 and interlace == 0 and color in (2, 6)
    bpp = 3 if color == 2 else 4
    raw = zlib.decompress(idat)
    stride = width * bpp
    rows, previous = [], bytearray(stride)
    for y in range(height):
        kind = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - bpp] if i >= bpp else 0
            b = previous[i]
            c = previous[i - bpp] if i >= bpp else 0
            if kind == 1:
                line[i] = (line[i] + a) & 255
            elif kind == 2:
                line[i] = (line[i] + b) & 255
            elif kind == 3:
                line[i] = (line[i] + (a + b) // 2) & 255
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        rows.append(bytes(line))
        previous = line
    return width, height, bpp, rows


@pytest.mark.skipif(shutil.which("chromium") is None, reason="chromium is not installed")
def test_a_browser_loads_a_page_through_the_proxy(qorvane, cleanup, tmp_path):
    page = b"<html><head><title>Browser Page</title></head><body style='background:#ff0000'>red</body></html>"
    origin = HttpOrigin(pages={"/page.html": (200, {"Content-Type": "text/html"}, page)})
    cleanup(origin.stop)
    proxy = qorvane()
    shot = tmp_path / "page.png"
    argv = ["chromium", "--headless", "--disable-gpu", "--no-first-run", "--disable-background-networking",
            "--disable-component-update", "--disable-sync", f"--user-data-dir={tmp_path / 'profile'}",
            f"--proxy-server=http://127.0.0.1:{proxy.port('http')}", "--proxy-bypass-list=<-loopback>",
            "--window-size=400,300", f"--screenshot={shot}", origin.url("/page.html")]
    if os.geteuid() == 0:
        argv.insert(1, "--no-sandbox")
    subprocess.run(argv, capture_output=True, timeout=90)
    assert shot.exists(), "no screenshot"
    width, height, bpp, rows = png_pixels(shot)
    middle = rows[height // 2]
    red = sum(1 for x in range(width) if tuple(middle[x * bpp:x * bpp + 3]) == (255, 0, 0))
    assert red > width // 2, "the page did not arrive"
    assert any(r["path"] == "/page.html" for r in origin.requests)
    assert proxy.wait_log(f"HTTP GET http://127.0.0.1:{origin.port}/page.html")
