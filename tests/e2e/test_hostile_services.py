"""Hostile clients of the login-splitting services (FTP, Telnet, POP3, SMTP): a destination that is
one of the proxy's own relaying ports is refused, so that a login naming the proxy again and again
cannot make it connect to itself; the web administration's port stays reachable."""

import base64
import os
import socket
import time

import pytest

from qorvane_fixture import TcpRecorder, wait_until

TIMEOUT = 10


def descriptors(proxy):
    return len(os.listdir(f"/proc/{proxy.proc.pid}/fd"))


def read_for(sock, seconds):
    """What arrives within seconds, or until the proxy closes."""
    data = b""
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        sock.settimeout(max(0.05, end - time.monotonic()))
        try:
            chunk = sock.recv(65536)
        except socket.timeout:
            break
        except ConnectionResetError:
            break
        if not chunk:
            break
        data += chunk
    return data


def b64(text):
    return base64.b64encode(text.encode()) + b"\r\n"


# Each login names the proxy's own port (P) first and a recorder (R) behind it: followed, the
# proxy would connect to itself and its second self would go on to the recorder.
SELF_LOOPS = {
    "ftp": lambda P, R: [b"USER a@127.0.0.1:%d@127.0.0.1:%d\r\n" % (R, P)],
    "pop3": lambda P, R: [b"USER bob#127.0.0.1:%d#127.0.0.1:%d\r\n" % (R, P)],
    "smtp": lambda P, R: [b"EHLO lan\r\n", b"AUTH LOGIN\r\n", b64("u#127.0.0.1:%d#localhost:%d" % (R, P)),
                          b64("pw")],
    "telnet": lambda P, R: [b"open 127.0.0.1 %d\r\n" % P, b"open 127.0.0.1 %d\r\n" % R],
}


@pytest.mark.parametrize("service", sorted(SELF_LOOPS))
def test_a_destination_that_is_the_proxys_own_port_is_refused(qorvane, cleanup, service):
    recorder = TcpRecorder()
    cleanup(recorder.stop)
    proxy = qorvane(services=(service, "admin"))
    port = proxy.port(service)
    time.sleep(0.3)
    before = descriptors(proxy)

    with socket.create_connection(("127.0.0.1", port), timeout=TIMEOUT) as client:
        answer = client.recv(4096)
        for line in SELF_LOOPS[service](port, recorder.port):
            client.sendall(line)
            answer += read_for(client, 0.5)
        if service == "telnet":
            assert answer.count(b"...failed!") == 1, answer

    # The recorder is reached only when the first, direct destination was refused: for Telnet the
    # second "open" reaches it from the prompt itself, for the others nothing may.
    time.sleep(1)
    assert len(recorder.connections) == (1 if service == "telnet" else 0)
    assert wait_until(lambda: descriptors(proxy) <= before, limit=5), (before, descriptors(proxy))
    with socket.create_connection(("127.0.0.1", port), timeout=TIMEOUT) as client:
        assert client.recv(4096), f"{service} serves no new client"


def test_no_listening_port_of_the_proxy_is_a_destination_not_even_the_administration(qorvane):
    """Every port the proxy listens on is refused as a destination, the web administration's too:
    the gateway is no way around its own address rules."""
    proxy = qorvane(services=("telnet", "admin"))
    with socket.create_connection(("127.0.0.1", proxy.port("telnet")), timeout=TIMEOUT) as client:
        client.recv(4096)
        for own in ("admin", "telnet"):
            client.sendall(b"open 127.0.0.1 %d\r\n" % proxy.port(own))
            assert b"...failed!" in read_for(client, 2), own
