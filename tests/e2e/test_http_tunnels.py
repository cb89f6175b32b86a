"""HTTP proxy, CONNECT tunnels and the web cascade route: HTTPS through the tunnel, the default port
443, StartSecure off, the request line and authorization line sent to an HTTP upstream, and
tinyproxy as a real upstream in forwarding and tunnel mode, with and without BasicAuth."""

import os
import shutil
import socket
import subprocess

import pytest

from qorvane_fixture import HttpOrigin, ProcessPeer, TcpRecorder, free_port, wait_port

ESTABLISHED = b"HTTP/1.0 200 Connection established\r\nProxy-agent: Qorvane 6.6\r\n\r\n"


def curl(*args):
    return subprocess.run(["curl", "-s", "-S", "--max-time", "15", *args], capture_output=True, timeout=30)


def read_until(sock, marker, limit=5.0):
    sock.settimeout(limit)
    received = b""
    while marker not in received:
        try:
            chunk = sock.recv(65536)
        except (socket.timeout, ConnectionResetError):
            break
        if not chunk:
            break
        received += chunk
    return received


def web_route(port, protocol="HTTP", user=None, password=None):
    from qorvane_fixture import scramble
    keys = {"CascadingWWW": "1", "WWWProxyAddr": "127.0.0.1", "WWWPort": str(port), "WWWProtocol": protocol,
            "WWWNeedAuth": "1" if user else "0"}
    if user:
        keys.update({"WWWUserName": user, "WWWPassword": scramble(password)})
    return {"CascadingProxy": keys}


@pytest.fixture(scope="module")
def tls_origin(tmp_path_factory):
    """openssl s_server -www on a free port with a throw-away certificate."""
    work = tmp_path_factory.mktemp("tls")
    key, cert = str(work / "k.pem"), str(work / "c.pem")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert,
                    "-days", "1", "-subj", "/CN=127.0.0.1"], check=True, capture_output=True)
    port = free_port()
    server = ProcessPeer(["openssl", "s_server", "-accept", f"127.0.0.1:{port}", "-cert", cert, "-key", key,
                          "-www", "-quiet"], log=str(work / "s_server.log"))
    assert wait_port(port), server.output()
    yield port
    server.stop()


def start_tinyproxy(tmp_path, cleanup, auth=None):
    port = free_port()
    conf = tmp_path / f"tinyproxy-{port}.conf"
    lines = [f"Port {port}", "Listen 127.0.0.1", "Timeout 60", "MaxClients 50", "LogLevel Info",
             f'PidFile "{tmp_path}/tinyproxy-{port}.pid"']
    if auth:
        lines.append("BasicAuth %s %s" % auth)
    conf.write_text("\n".join(lines) + "\n")
    peer = ProcessPeer(["tinyproxy", "-d", "-c", str(conf)], log=str(tmp_path / f"tinyproxy-{port}.log"))
    cleanup(peer.stop)
    assert wait_port(port), peer.output()
    return port, peer


def test_https_through_a_connect_tunnel_is_logged_as_https(qorvane, tls_origin):
    proxy = qorvane()
    result = curl("-k", "-v", "-x", f"http://127.0.0.1:{proxy.port('http')}", f"https://127.0.0.1:{tls_origin}/")
    assert result.returncode == 0, result.stderr
    assert b"s_server" in result.stdout
    assert proxy.wait_log(f"Unknown HTTPS CONNECT 127.0.0.1:{tls_origin}")


def test_connect_answer_relay_and_default_port(qorvane):
    upstream = TcpRecorder(answer=lambda d: b"HTTP/1.0 200 OK\r\nVia: test\r\n\r\n" if b"\r\n\r\n" in d else None)
    try:
        proxy = qorvane(settings=web_route(upstream.port))
        with socket.create_connection(("127.0.0.1", proxy.port("http")), timeout=5) as s:
            s.sendall(b"CONNECT tunnel.test HTTP/1.1\r\nHost: tunnel.test\r\nUser-Agent: t\r\n\r\n")
            assert read_until(s, b"\r\n\r\n") == ESTABLISHED
            s.sendall(b"ping through the tunnel")
            for _ in range(50):
                if b"ping through" in upstream.received():
                    break
                read_until(s, b"never", limit=0.1)
        # The upstream is asked for a tunnel even though it is an HTTP route; the port is 443.
        assert upstream.received() == b"CONNECT tunnel.test:443 HTTP/1.0\r\n\r\nping through the tunnel"
    finally:
        upstream.stop()


def test_connect_is_refused_silently_when_secure_tunnels_are_off(qorvane, tls_origin):
    proxy = qorvane(settings={"System": {"StartSecure": "0"}})
    with socket.create_connection(("127.0.0.1", proxy.port("http")), timeout=5) as s:
        s.sendall(f"CONNECT 127.0.0.1:{tls_origin} HTTP/1.1\r\n\r\n".encode())
        assert read_until(s, b"\r\n\r\n") == b""


def test_forwarding_route_gets_absolute_url_with_port_and_its_authorization_last(qorvane):
    answer = b"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"
    upstream = TcpRecorder(answer=lambda d: answer if d.endswith(b"\r\n\r\n") else None)
    try:
        proxy = qorvane(settings=web_route(upstream.port, user="carol", password="up:pw"))
        with socket.create_connection(("127.0.0.1", proxy.port("http")), timeout=5) as s:
            s.sendall(b"GET http://origin.test/a?b HTTP/1.1\r\nHost: origin.test\r\n"
                      b"Proxy-Authorization: Basic Y2xpZW50OnB3\r\nAccept: */*\r\n\r\n")
            assert read_until(s, b"ok").endswith(b"ok")
        assert upstream.received() == (b"GET http://origin.test:80/a?b HTTP/1.1\r\nHost: origin.test\r\n"
                                       b"Accept: */*\r\nProxy-Authorization: Basic Y2Fyb2w6dXA6cHc=\r\n\r\n")
    finally:
        upstream.stop()


@pytest.mark.skipif(shutil.which("tinyproxy") is None, reason="tinyproxy is not installed")
@pytest.mark.parametrize("auth", [None, ("alice", "secret")])
def test_tinyproxy_as_upstream_for_http_and_https(qorvane, tls_origin, tmp_path, cleanup, auth):
    origin = HttpOrigin()
    cleanup(origin.stop)
    upstream_port, tinyproxy = start_tinyproxy(tmp_path, cleanup, auth)
    user, password = auth or (None, None)
    proxy = qorvane(settings=web_route(upstream_port, user=user, password=password))
    via = ["-x", f"http://127.0.0.1:{proxy.port('http')}"]

    result = curl("-v", *via, origin.url("/one"), origin.url("/two"))
    assert result.returncode == 0, result.stderr
    assert b"ok /one" in result.stdout and b"ok /two" in result.stdout
    assert all("Via" in r["headers"] for r in origin.requests), "did not pass through tinyproxy"

    result = curl("-k", *via, f"https://127.0.0.1:{tls_origin}/")
    assert result.returncode == 0, result.stderr
    assert b"s_server" in result.stdout
    assert f"127.0.0.1:{tls_origin}" in tinyproxy.output()


@pytest.mark.skipif(shutil.which("tinyproxy") is None, reason="tinyproxy is not installed")
def test_tinyproxy_refuses_a_route_without_its_credentials(qorvane, tls_origin, tmp_path, cleanup):
    origin = HttpOrigin()
    cleanup(origin.stop)
    upstream_port, _ = start_tinyproxy(tmp_path, cleanup, ("alice", "secret"))
    proxy = qorvane(settings=web_route(upstream_port, user="alice", password="wrong"))
    via = ["-x", f"http://127.0.0.1:{proxy.port('http')}"]
    # Forwarding: the upstream's own refusal (tinyproxy answers 401 to wrong credentials) comes
    # back as the answer.
    result = curl("-i", *via, origin.url("/x"))
    status = result.stdout.split(b"\r\n")[0]
    assert status.startswith(b"HTTP/1.") and (b" 401 " in status or b" 407 " in status), status
    # Tunnel: the upstream refused the CONNECT, so the connection ends without an answer.
    result = curl("-k", *via, f"https://127.0.0.1:{tls_origin}/")
    assert result.returncode != 0
    assert origin.requests == []
