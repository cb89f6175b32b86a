"""SOCKS5 UDP ASSOCIATE: PySocks and a raw client against UDP echo servers; one log line per
destination change; unparsed datagrams sent whole; DST.PORT 0; the association ended by any
octet on its TCP connection or by a name that does not resolve; datagrams from other hosts
(a third host using the client's port) never relayed as the client's, empty ones ignored."""

import socket
import struct
import threading

import pytest

from test_socks_connect import TIMEOUT, closed_without_reply, connect, greet, recv_exact, request5
from qorvane_fixture import wait_until

socks = pytest.importorskip("socks")  # Debian's python3-socks (PySocks)


class UdpEcho:
    """Sends every datagram back to where it came from."""

    def __init__(self):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.bind(("127.0.0.1", 0))
        self.port = self.sock.getsockname()[1]
        self.received = []
        threading.Thread(target=self._serve, daemon=True).start()

    def _serve(self):
        while True:
            try:
                data, peer = self.sock.recvfrom(65536)
            except OSError:
                return
            self.received.append(data)
            self.sock.sendto(data, peer)

    def stop(self):
        self.sock.close()


@pytest.fixture
def echoes(cleanup):
    servers = [UdpEcho(), UdpEcho()]
    for server in servers:
        cleanup(server.stop)
    return servers


def header(port, host="127.0.0.1"):
    return b"\0\0\0\x01" + socket.inet_aton(host) + struct.pack(">H", port)


def udp_log_lines(proxy):
    return [line.split(" SOCKS5 ")[1] for line in proxy.log_lines() if " SOCKS5 UDP " in line]


def test_pysocks_datagrams_and_log(qorvane, echoes):
    proxy = qorvane(services=("socks",), auth_model=0)
    first, second = echoes
    s = socks.socksocket(socket.AF_INET, socket.SOCK_DGRAM)
    # rdns off: PySocks names its own end "0", which must go as an address (a UDP ASSOCIATE with
    # a name is refused).
    s.set_proxy(socks.SOCKS5, "127.0.0.1", proxy.port("socks"), rdns=False)
    s.settimeout(TIMEOUT)
    with s:
        s.bind(("127.0.0.1", 0))
        for target, payload in ((first, b"one"), (first, b"two"), (second, b"three"), (first, b"four")):
            s.sendto(payload, ("127.0.0.1", target.port))
            data, source = s.recvfrom(4096)
            assert data == payload and source[1] == target.port
    assert first.received == [b"one", b"two", b"four"] and second.received == [b"three"]
    # Two datagrams to one destination leave one line; every change of destination leaves one.
    expected = [f"UDP 127.0.0.1:{first.port}", f"UDP 127.0.0.1:{second.port}", f"UDP 127.0.0.1:{first.port}"]
    assert proxy.wait_log(f"UDP 127.0.0.1:{second.port}")
    assert udp_log_lines(proxy) == expected


def associate(proxy_port, client_port):
    """A raw UDP ASSOCIATE; returns the TCP connection and the relay's (address, port)."""
    control = connect(proxy_port)
    assert greet(control) == b"\x05\x00"
    control.sendall(request5(3, "0.0.0.0", client_port))
    reply = recv_exact(control, 10)
    assert reply[:4] == b"\x05\x00\x00\x01", reply
    return control, (socket.inet_ntoa(reply[4:8]), struct.unpack(">H", reply[8:10])[0])


def test_raw_client_rules(qorvane, echoes):
    proxy = qorvane(services=("socks",), auth_model=0)
    echo = echoes[0]
    client = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    client.bind(("127.0.0.1", 0))
    client.settimeout(TIMEOUT)
    # DST.PORT 0: the relay learns the client's port from its first datagram.
    control, relay = associate(proxy.port("socks"), 0)
    with control, client:
        assert relay[0] == "127.0.0.1"
        client.sendto(header(echo.port) + b"hello", relay)
        assert client.recvfrom(4096)[0] == header(echo.port) + b"hello"
        # Datagrams of ten octets or less and with non-zero RSV go whole to the last destination.
        for raw in (b"short", b"\0" * 10, b"\x01\0\0\x01" + socket.inet_aton("127.0.0.1") + b"\0\x07xyz"):
            client.sendto(raw, relay)
            assert client.recvfrom(4096)[0] == header(echo.port) + raw
        # A name is resolved for the datagram.
        client.sendto(b"\0\0\0\x03\x09localhost" + struct.pack(">H", echo.port) + b"named", relay)
        assert client.recvfrom(4096)[0] == header(echo.port) + b"named"
        # Any octet on the TCP connection ends the association.
        control.sendall(b"!")
        assert closed_without_reply(control)
        client.sendto(header(echo.port) + b"late", relay)
        client.settimeout(1)
        with pytest.raises(socket.timeout):
            client.recvfrom(4096)
    assert echo.received == [b"hello", b"short", b"\0" * 10,
                             b"\x01\0\0\x01" + socket.inet_aton("127.0.0.1") + b"\0\x07xyz", b"named"]
    assert udp_log_lines(proxy) == [f"UDP 127.0.0.1:{echo.port}", f"UDP localhost:{echo.port}"]


def test_a_name_that_does_not_resolve_ends_the_association(qorvane):
    proxy = qorvane(services=("socks",), auth_model=0)
    client = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    client.bind(("127.0.0.1", 0))
    control, relay = associate(proxy.port("socks"), client.getsockname()[1])
    with control, client:
        client.sendto(b"\0\0\0\x03\x14no-such-host.invalid\x00\x35q", relay)
        assert closed_without_reply(control)


def test_only_the_clients_own_address_speaks_for_it(qorvane, echoes):
    """A third host on the same port (127.0.0.2 stands in for another machine) is not the client:
    its wrapped datagram is not unwrapped and sent on, its empty datagram does not end the
    association, and neither do bad names or the client's own empty datagrams."""
    proxy = qorvane(services=("socks",), auth_model=0)
    echo = echoes[0]
    client = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    client.bind(("127.0.0.1", 0))
    client.settimeout(TIMEOUT)
    stranger = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    stranger.bind(("127.0.0.2", client.getsockname()[1]))
    stranger.settimeout(TIMEOUT)
    control, relay = associate(proxy.port("socks"), client.getsockname()[1])
    with control, client, stranger:
        stranger.sendto(header(echo.port) + b"spoofed", relay)
        stranger.sendto(b"", relay)
        client.sendto(b"", relay)
        # A name that is no host name is dropped with its datagram, unlogged.
        client.sendto(b"\0\0\0\x03\x0bevil\r\nforge" + struct.pack(">H", echo.port) + b"x", relay)
        client.sendto(header(echo.port) + b"mine", relay)
        # The stranger's datagram came back to the client wrapped, as any non-client's does.
        answers = {client.recvfrom(4096)[0] for _ in range(2)}
        assert answers == {header(client.getsockname()[1], "127.0.0.2") + header(echo.port) + b"spoofed",
                           header(echo.port) + b"mine"}
        control.settimeout(0.5)
        with pytest.raises(socket.timeout):
            control.recv(1)  # the association is still open
    assert echo.received == [b"mine"]
    # The log line may land a moment after the datagram it describes.
    wait_until(lambda: udp_log_lines(proxy), limit=5)
    assert udp_log_lines(proxy) == [f"UDP 127.0.0.1:{echo.port}"]
