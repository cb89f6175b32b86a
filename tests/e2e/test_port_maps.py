"""Port maps: a TCP and a UDP entry carried to real servers (socat, iperf3) and logged as MAP; a
TCP entry through the others route (tinyproxy); two entries on one port; the PAC responder (the
one-line script with the address the client used and the HTTP port, AutoProxy.pac as the whole
answer, evaluated by pacparser and followed by Chromium); a "proxy:" entry turning a proxy request
into a query of its web service."""

import base64
import json
import os
import shutil
import socket
import subprocess
import time
from urllib.parse import parse_qs, urlsplit

import pytest

from qorvane_fixture import HttpOrigin, ProcessPeer, free_port, wait_port, wait_until
from test_http_forwarding import png_pixels

TIMEOUT = 10


def map_settings(*entries):
    """[Map] for entries of (host, destination port, local port, type 0 TCP / 1 UDP)."""
    keys = {"Count": str(len(entries))}
    for i, (host, out, local, kind) in enumerate(entries, 1):
        keys.update({f"Host{i}": host, f"PortOut{i}": str(out), f"PortIn{i}": str(local), f"PortType{i}": str(kind)})
    return {"Map": keys}


def free_udp_port():
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def socat_echo(cleanup, kind):
    port = free_port() if kind == "TCP4-LISTEN" else free_udp_port()
    peer = ProcessPeer(["socat", f"{kind}:{port},bind=127.0.0.1,reuseaddr,fork", "PIPE"])
    cleanup(peer.stop)
    if kind == "TCP4-LISTEN":
        assert wait_port(port), peer.output()
    return port


def bound(port, table="tcp"):
    """Whether a socket holds port (a listening one for TCP), read from the kernel's table: a
    probe connection would be a test of its own to iperf3, and a probe bind could take the port
    from under a server that is binding it."""
    with open(f"/proc/net/{table}") as f:
        for line in f.readlines()[1:]:
            fields = line.split()
            if int(fields[1].split(":")[1], 16) == port and (table == "udp" or fields[3] == "0A"):
                return True
    return False


def free_tcp_and_udp_port():
    """A port free a moment ago for both TCP and UDP on 127.0.0.1 (iperf3 and the map use both)."""
    for _ in range(50):
        port = free_port()
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as u:
            try:
                u.bind(("127.0.0.1", port))
                return port
            except OSError:
                continue
    raise AssertionError("no port free for both TCP and UDP")


def exchange(sock, data):
    sock.sendall(data)
    got = b""
    while len(got) < len(data):
        chunk = sock.recv(65536)
        if not chunk:
            break
        got += chunk
    return got


def udp_ask(sock, port, data, limit=TIMEOUT):
    """Sends data to the map until an answer comes (the entry may still be binding)."""
    end = time.monotonic() + limit
    sock.settimeout(0.3)
    while time.monotonic() < end:
        sock.sendto(data, ("127.0.0.1", port))
        try:
            return sock.recvfrom(65536)[0]
        except socket.timeout:
            continue
    return None


def test_tcp_and_udp_entries_carry_to_their_servers(qorvane, cleanup):
    tcp_echo = socat_echo(cleanup, "TCP4-LISTEN")
    udp_echo = socat_echo(cleanup, "UDP4-RECVFROM")
    tcp_port, udp_port = free_port(), free_udp_port()
    proxy = qorvane(services=("map",), auth_model=0,
                    settings=map_settings(("127.0.0.1", tcp_echo, tcp_port, 0), ("127.0.0.1", udp_echo, udp_port, 1)))
    assert wait_port(tcp_port)
    with socket.create_connection(("127.0.0.1", tcp_port), timeout=TIMEOUT) as s:
        payload = os.urandom(200000)
        assert exchange(s, payload) == payload
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as u:
        assert udp_ask(u, udp_port, b"ping") == b"ping"
        for n in range(20):
            u.sendto(b"d%d" % n, ("127.0.0.1", udp_port))
            assert u.recvfrom(100)[0] == b"d%d" % n
    assert proxy.wait_log(f"MAP TCP 127.0.0.1:{tcp_echo}")
    assert proxy.wait_log(f"MAP UDP 127.0.0.1:{udp_echo}")


def test_a_tcp_entry_goes_through_the_others_route(qorvane, cleanup, tmp_path):
    from test_http_tunnels import start_tinyproxy
    echo = socat_echo(cleanup, "TCP4-LISTEN")
    upstream, peer = start_tinyproxy(tmp_path, cleanup)
    local = free_port()
    settings = map_settings(("127.0.0.1", echo, local, 0))
    settings["CascadingProxy"] = {"CascadingOTHERS": "1", "OTHERSProxyAddr": "127.0.0.1",
                                  "OTHERSPort": str(upstream), "OTHERSProtocol": "HTTP"}
    qorvane(services=("map",), auth_model=0, settings=settings)
    assert wait_port(local)
    with socket.create_connection(("127.0.0.1", local), timeout=TIMEOUT) as s:
        assert exchange(s, b"through the route") == b"through the route"
    assert wait_until(lambda: f"127.0.0.1:{echo}" in peer.output() and "CONNECT" in peer.output()), peer.output()


def test_a_udp_entry_serves_one_client_at_a_time_and_survives_a_flood(qorvane, cleanup):
    udp_echo = socat_echo(cleanup, "UDP4-RECVFROM")
    udp_port = free_udp_port()
    proxy = qorvane(services=("map",), auth_model=0, settings=map_settings(("127.0.0.1", udp_echo, udp_port, 1)))
    first = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    second = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    with first, second:
        assert udp_ask(first, udp_port, b"first") == b"first"
        # Both clients flood the entry at once: the first one's conversation goes on, the
        # other's datagrams reach nobody, and nothing breaks.
        second.settimeout(0.05)
        for n in range(500):
            first.sendto(b"a%d" % n, ("127.0.0.1", udp_port))
            second.sendto(b"b%d" % n, ("127.0.0.1", udp_port))
        replies = set()
        first.settimeout(0.5)
        try:
            while True:
                replies.add(first.recvfrom(100)[0])
        except socket.timeout:
            pass
        assert replies and all(r.startswith(b"a") for r in replies)
        with pytest.raises(socket.timeout):
            second.recvfrom(100)
        assert udp_ask(first, udp_port, b"still") == b"still"
    assert proxy.proc.poll() is None


def test_two_entries_on_one_port_the_first_serves(qorvane, cleanup):
    first_echo = socat_echo(cleanup, "TCP4-LISTEN")
    local = free_port()
    proxy = qorvane(services=("map",), auth_model=0,
                    settings=map_settings(("127.0.0.1", first_echo, local, 0), ("127.0.0.1", 9, local, 0)))
    assert wait_port(local)
    with socket.create_connection(("127.0.0.1", local), timeout=TIMEOUT) as s:
        assert exchange(s, b"hello") == b"hello"
    assert proxy.wait_log(f"MAP TCP 127.0.0.1:{first_echo}")


def curl_body(url):
    return subprocess.run(["curl", "-si", "--max-time", "10", url], capture_output=True, timeout=20).stdout


def test_the_pac_answer_names_the_proxy_and_evaluates(qorvane):
    pac = free_port()
    proxy = qorvane(services=("map",), auth_model=0, settings=map_settings(("AutoProxy", 0, pac, 0)))
    assert wait_port(pac)
    head, _, script = curl_body(f"http://127.0.0.1:{pac}/proxy.pac").partition(b"\r\n\r\n")
    assert head.startswith(b"HTTP/1.0 200 OK\r\nServer: ")
    assert b"Content-Type: application/octet-stream\r\nAccept-Ranges: bytes" in head
    http = proxy.port("http")
    assert script == b'function FindProxyForURL(url, host)\r\n{\r\nreturn "PROXY 127.0.0.1:%d";}' % http
    result = subprocess.run(
        ["/usr/bin/python3", "-c",
         "import pacparser,sys; pacparser.init(); pacparser.parse_pac_string(sys.stdin.read());"
         "print(pacparser.find_proxy('http://10.1.2.3/x', '10.1.2.3'))"],
        input=script.decode(), capture_output=True, text=True, timeout=20)
    assert result.stdout.strip() == f"PROXY 127.0.0.1:{http}", result.stderr
    # A request that is not HTTP at all is answered the same way: it is not examined.
    with socket.create_connection(("127.0.0.1", pac), timeout=TIMEOUT) as s:
        s.sendall(b"\x00\x01\x02 not http\n")
        answer = b""
        while chunk := s.recv(4096):
            answer += chunk
    assert answer.endswith(b'"PROXY 127.0.0.1:%d";}' % http)
    assert proxy.wait_log("MAP TCP AutoProxy:0")


def test_an_autoproxy_file_is_the_whole_answer(qorvane, tmp_path):
    content = b"HTTP/1.0 200 OK\r\n\r\nfunction FindProxyForURL(u, h) { return \"DIRECT\"; }\r\n"
    (tmp_path / "AutoProxy.pac").write_bytes(content)
    pac = free_port()
    qorvane(services=("map",), auth_model=0, home=str(tmp_path), settings=map_settings(("autoproxy", 0, pac, 0)))
    assert wait_port(pac)
    with socket.create_connection(("127.0.0.1", pac), timeout=TIMEOUT) as s:
        s.sendall(b"GET /wpad.dat HTTP/1.1\r\nHost: x\r\n\r\n")
        answer = b""
        while chunk := s.recv(4096):
            answer += chunk
    assert answer == content


def loopback_alias():
    try:
        with open("/etc/hosts") as f:
            for line in f:
                fields = line.split("#")[0].split()
                if fields and fields[0] == "127.0.0.1":
                    names = [n for n in fields[1:] if not n.startswith("localhost")]
                    if names:
                        return names[0]
    except OSError:
        pass
    return None


@pytest.mark.skipif(shutil.which("chromium") is None, reason="chromium is not installed")
def test_a_browser_follows_the_pac_script_through_the_proxy(qorvane, cleanup, tmp_path):
    # Chromium never asks a PAC script about loopback names, so the page is named by another
    # name of 127.0.0.1 from /etc/hosts.
    name = loopback_alias()
    if name is None:
        pytest.skip("no name of 127.0.0.1 other than localhost in /etc/hosts")
    page = b"<html><body style='background:#00ff00'>green</body></html>"
    origin = HttpOrigin(pages={"/pac-page.html": (200, {"Content-Type": "text/html"}, page)})
    cleanup(origin.stop)
    pac = free_port()
    proxy = qorvane(services=("http", "map"), auth_model=0, settings=map_settings(("autoproxy", 0, pac, 0)))
    assert wait_port(pac)
    shot = tmp_path / "page.png"
    argv = ["chromium", "--headless", "--disable-gpu", "--no-first-run", "--disable-background-networking",
            "--disable-component-update", "--disable-sync", f"--user-data-dir={tmp_path / 'profile'}",
            f"--proxy-pac-url=http://127.0.0.1:{pac}/proxy.pac", "--proxy-bypass-list=<-loopback>",
            "--window-size=400,300", f"--screenshot={shot}", f"http://{name}:{origin.port}/pac-page.html"]
    if os.geteuid() == 0:
        argv.insert(1, "--no-sandbox")
    subprocess.run(argv, capture_output=True, timeout=90)
    assert shot.exists(), "no screenshot"
    width, height, bpp, rows = png_pixels(shot)
    middle = rows[height // 2]
    green = sum(1 for x in range(width) if tuple(middle[x * bpp:x * bpp + 3]) == (0, 255, 0))
    assert green > width // 2, "the page did not arrive"
    assert proxy.wait_log(f"HTTP GET http://{name}:{origin.port}/pac-page.html")


def decode(value):
    return base64.b64decode(value).decode()


def test_a_proxy_entry_queries_its_web_service(qorvane, cleanup):
    service = HttpOrigin(pages={})
    cleanup(service.stop)
    with_path, without_path = free_port(), free_port()
    proxy = qorvane(services=("map",), auth_model=0,
                    settings=map_settings((f"proxy:127.0.0.1/q", service.port, with_path, 0),
                                          ("Proxy:127.0.0.1", service.port, without_path, 0)))
    assert wait_port(with_path) and wait_port(without_path)
    out = subprocess.run(["curl", "-s", "--max-time", "10", "-x", f"http://127.0.0.1:{with_path}",
                          "http://www.example.com/index.html?a=1"], capture_output=True, timeout=20).stdout
    assert b"<title>Origin Page</title>" in out
    request = service.requests[0]
    target = urlsplit(request["path"])
    assert target.path == "/q" and request["headers"]["Host"] == "127.0.0.1"
    # Base64 padding, "+" and "/" arrive as escapes, which the form decoding turns back.
    assert "%3D" in target.query or "%2F" in target.query or "%2B" in target.query
    params = parse_qs(target.query)
    assert decode(params["host"][0]) == "www.example.com" and decode(params["url"][0]) == "/index.html?a=1"
    subprocess.run(["curl", "-s", "--max-time", "10", "-x", f"http://127.0.0.1:{without_path}",
                    "http://h.example/"], capture_output=True, timeout=20)
    assert wait_until(lambda: len(service.requests) == 2)
    assert urlsplit(service.requests[1]["path"]).path == "/"
    # A request that is not an absolute http URL is closed without an answer.
    with socket.create_connection(("127.0.0.1", with_path), timeout=TIMEOUT) as s:
        s.sendall(b"GET /local HTTP/1.0\r\n\r\n")
        assert s.recv(4096) == b""
    assert len(service.requests) == 2
    assert proxy.wait_log(f"MAP TCP proxy:127.0.0.1/q:{service.port}")


@pytest.mark.skipif(shutil.which("iperf3") is None, reason="iperf3 is not installed")
@pytest.mark.parametrize("flags", [[], ["-R"], ["-u", "-b", "20M"], ["-u", "-b", "20M", "-R"]],
                         ids=["tcp", "tcp-reverse", "udp", "udp-reverse"])
def test_iperf3_through_a_tcp_and_a_udp_map(qorvane, cleanup, flags):
    # A port free a moment ago may be taken (by another test's connection) before iperf3 or the
    # map binds it; iperf3 then exits. The setup is tried again on fresh ports.
    for attempt in range(3):
        server_port, local = free_tcp_and_udp_port(), free_tcp_and_udp_port()
        server = ProcessPeer(["iperf3", "-s", "-B", "127.0.0.1", "-p", str(server_port)])
        cleanup(server.stop)
        proxy = qorvane(services=("map",), auth_model=0,
                        settings=map_settings(("127.0.0.1", server_port, local, 0), ("127.0.0.1", server_port, local, 1)))
        ready = wait_until(lambda: server.proc.poll() is not None or
                           (bound(server_port) and bound(local) and bound(local, "udp")))
        if ready and server.proc.poll() is None:
            break
        proxy.stop()
        server.stop()
    else:
        pytest.fail("iperf3 or the map did not bind its ports:\n" + server.output())
    result = subprocess.run(["iperf3", "-c", "127.0.0.1", "-p", str(local), "-t", "1", "-J"] + flags,
                            capture_output=True, text=True, timeout=30)
    assert result.returncode == 0, result.stdout + result.stderr
    end = json.loads(result.stdout)["end"]
    assert "sum" in end or "sum_received" in end, result.stdout
    if "-u" in flags:
        assert end["sum"]["bytes"] > 0 and end["sum"]["lost_percent"] < 50
    else:
        assert end["sum_received"]["bytes"] > 0
