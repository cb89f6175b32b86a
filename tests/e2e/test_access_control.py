"""Access control seen from the clients: a client on the proxy machine itself with the default
LAN settings, and a running connection whose account expires while it is open."""

import socket
import subprocess
import time

import pytest

from qorvane_fixture import Account, HttpOrigin, TcpRecorder


def curl(*args):
    return subprocess.run(["curl", "-s", "-S", "--max-time", "15", *args], capture_output=True, timeout=30)


@pytest.fixture
def origin(cleanup):
    server = HttpOrigin()
    cleanup(server.stop)
    return server


def test_a_client_on_the_proxy_machine_is_not_external_with_the_defaults(qorvane, origin):
    # The defaults: external users blocked, no LAN address listed (and none detected here).
    proxy = qorvane(settings={"System": {"DisableExternalUser": "1", "LocalIP": ""}})
    result = curl("-i", "-x", f"http://127.0.0.1:{proxy.port('http')}", origin.url("/first"))
    assert result.returncode == 0, result.stderr
    assert b"blocks the external users" not in result.stdout
    assert b"ok /first" in result.stdout


def test_an_open_tunnel_ends_with_the_notice_when_its_account_expires(qorvane, cleanup):
    server = TcpRecorder()
    cleanup(server.stop)
    # The re-check runs every five seconds: the account expires during the first pass or two.
    expires = time.strftime("%Y-%m-%d %H:%M:%S", time.localtime(time.time() + 3))
    # bob asks for a password too, so that credentials are wanted while alice is re-checked.
    alice = Account("alice", password="pw", ip=None, extra={"AutoDisable": "1", "DisableDateTime": expires})
    proxy = qorvane(accounts=[alice, Account("bob", password="other", ip=None)])
    with socket.create_connection(("127.0.0.1", proxy.port("http")), timeout=5) as s:
        s.sendall(f"CONNECT 127.0.0.1:{server.port} HTTP/1.1\r\n"
                  "Proxy-Authorization: Basic YWxpY2U6cHc=\r\n\r\n".encode())  # alice:pw
        answer = s.recv(4096)
        assert answer.startswith(b"HTTP/1.0 200"), answer
        s.sendall(b"before")
        received = b""
        s.settimeout(1)
        deadline = time.monotonic() + 20
        closed = False
        while time.monotonic() < deadline:
            try:
                chunk = s.recv(4096)
            except socket.timeout:
                continue
            except ConnectionResetError:
                closed = True
                break
            if not chunk:
                closed = True
                break
            received += chunk
    assert closed, "the tunnel stayed open after the account expired"
    assert f"Auto disabled at {expires}".encode() in received, received
    assert server.received() == b"before"
