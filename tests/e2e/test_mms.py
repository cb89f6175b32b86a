"""The MMS proxy on the SOCKS port, with a scripted player and server that follow the command
message layout: 16-octet header (octet 0 is 1, body length little-endian at offset 8), the
player's first message naming "Host: " at offset 52, the server's "/j" at offset 24, the player's
transport request at offset 60. Covers the host and port rules, the UDP and TCP transport
rewrites, server UDP reaching the player over TCP, FileIndex, recording, and bad lengths."""

import os
import re
import socket
import struct
import threading

import pytest

from qorvane_fixture import free_port, wait_until
from test_socks_connect import TIMEOUT, closed_without_reply, connect, recv_exact

GUID = "{3300AD50-2C39-46c0-AE0A-8A2F3CB6E4D1}"
PATTERN = b"\x82\x00\x00\x11\x5d"


def message(body=b"", at=None, text=None, room=0):
    """A command message; text (UTF-16LE with its NUL) is placed at absolute offset `at`, followed
    by `room` zero octets."""
    if text is not None:
        encoded = text.encode("utf-16-le") + b"\0\0"
        body = body.ljust(at - 16, b"\0")[: at - 16] + encoded + b"\0" * room
    return b"\x01\x00\x00\x00\xce\xfa\x0b\xb0" + struct.pack("<I", len(body)) + b"MMS " + body


def first_message(host_text):
    return message(at=52, text=f"NSPlayer/9.0.0.2980; {GUID}; Host: {host_text}")


def server_message(switch=False):
    body = bytearray(40)
    if switch:
        body[8:10] = b"/j"  # offset 24 of the message
    return message(bytes(body))


def transport_request(transport, room=8):
    return message(at=60, text=f"\\\\192.168.1.50\\{transport}\\7000", room=room)


def text_at(data, offset):
    end = offset
    while end + 1 < len(data) and data[end:end + 2] != b"\0\0":
        end += 2
    return data[offset:end].decode("utf-16-le")


def read_message(sock):
    head = recv_exact(sock, 16)
    assert len(head) == 16, head
    return head + recv_exact(sock, struct.unpack("<I", head[8:12])[0])


class MmsServer:
    """Accepts one connection and hands it to the test."""

    def __init__(self):
        self.listener = socket.socket()
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(4)
        self.listener.settimeout(TIMEOUT)
        self.port = self.listener.getsockname()[1]

    def accept(self):
        conn, peer = self.listener.accept()
        conn.settimeout(TIMEOUT)
        return conn, peer

    def stop(self):
        self.listener.close()


@pytest.fixture
def server(cleanup):
    s = MmsServer()
    cleanup(s.stop)
    return s


def file_index(proxy):
    with open(os.path.join(proxy.home, "Qorvane.ini"), errors="replace") as f:
        match = re.search(r"\[MMS\][^\[]*?FileIndex=(\d+)", f.read(), re.S | re.I)
    return int(match.group(1)) if match else 0


def start_session(proxy, server, switch=False):
    """Player connects, first message and one server message pass; returns (player, server conn)."""
    player = connect(proxy.port("socks"))
    first = first_message(f"127.0.0.1:{server.port}")
    player.sendall(first)
    conn, _ = server.accept()
    assert read_message(conn) == first
    reply = server_message(switch)
    conn.sendall(reply)
    assert read_message(player) == reply
    # An ordinary command message goes through unchanged.
    ordinary = message(at=60, text="no transport here")
    player.sendall(ordinary)
    assert read_message(conn) == ordinary
    return player, conn


@pytest.mark.parametrize("transport,switch,sent", [("UDP", False, "UDP"), ("udp", False, "udp"),
                                                   ("TCP", True, "UDP")])
def test_udp_transport_reaches_the_player_over_tcp(qorvane, server, transport, switch, sent):
    proxy = qorvane(services=("socks",), auth_model=0)
    player, conn = start_session(proxy, server, switch)
    with player, conn:
        request = transport_request(transport)
        player.sendall(request)
        rewritten = read_message(conn)
        assert len(rewritten) == len(request) and rewritten[:60] == request[:60]
        text = text_at(rewritten, 60)
        match = re.fullmatch(r"\\\\127\.0\.0\.1\\(\w+)\\(\d+)", text)
        assert match and match.group(1) == sent, text
        udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        with udp:
            for datagram in (b"media-1" * 10, b"media-2"):
                udp.sendto(datagram, ("127.0.0.1", int(match.group(2))))
                assert recv_exact(player, len(datagram)) == datagram
        # TCP data still flows both ways in the data phase.
        conn.sendall(b"server data")
        assert recv_exact(player, 11) == b"server data"
        player.sendall(b"player data")
        assert recv_exact(conn, 11) == b"player data"
    assert proxy.wait_log(f"127.0.0.1 Unknown MMS Host:127.0.0.1-Port:{server.port}")


def test_tcp_transport_names_the_server_connection(qorvane, server):
    proxy = qorvane(services=("socks",), auth_model=0)
    player, conn = start_session(proxy, server)
    with player, conn:
        player.sendall(transport_request("TCP"))
        text = text_at(read_message(conn), 60)
        assert text == "\\\\127.0.0.1\\TCP\\%d" % conn.getpeername()[1]


def test_file_index_advances_without_recording(qorvane, server):
    proxy = qorvane(services=("socks",), auth_model=0)
    for expected in (1, 2):
        player, conn = start_session(proxy, server)
        player.close()
        conn.close()
        assert file_index(proxy) == expected
    # A server that cannot be reached takes no number.
    with connect(proxy.port("socks")) as player:
        player.sendall(first_message(f"127.0.0.1:{free_port()}"))
        assert closed_without_reply(player)
    assert file_index(proxy) == 2
    assert not os.path.exists(os.path.join(proxy.home, "mms"))


def test_host_without_port_is_port_1755(qorvane):
    proxy = qorvane(services=("socks",), auth_model=0)
    with connect(proxy.port("socks")) as player:
        player.sendall(first_message("127.0.0.1"))
        assert proxy.wait_log("MMS Host:127.0.0.1-Port:1755")


def test_recording_is_rewritten_into_padded_packets(qorvane, server):
    proxy = qorvane(services=("socks",), auth_model=0, settings={"MMS": {"EnableRecord": "1"}})
    player, conn = start_session(proxy, server)
    header = lambda n: bytes([n, 0, 0, 0, 7, 4, 0x10, 0])
    packets = [PATTERN + b"first packet", PATTERN + b"second", PATTERN + b"third"]
    with conn:
        with player:
            player.sendall(transport_request("UDP"))
            port = int(text_at(read_message(conn), 60).rsplit("\\", 1)[1])
            with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as udp:
                for n, packet in enumerate(packets, 1):
                    udp.sendto(header(n) + packet, ("127.0.0.1", port))
                    assert recv_exact(player, 8 + len(packet)) == header(n) + packet
    pad = lambda packet: packet + b"\0" * (7686 - len(packet))
    expected = pad(packets[0]) + pad(packets[1]) + packets[2]
    path = os.path.join(proxy.home, "mms", "mms-1.wmv")

    def recorded():
        try:
            with open(path, "rb") as f:
                return f.read() == expected
        except OSError:
            return False

    assert wait_until(recorded), open(path, "rb").read()[:64] if os.path.exists(path) else "no file"


@pytest.mark.parametrize("length", [0, 0xFFFFFFFF, 4081])
def test_bad_first_message_lengths(qorvane, length):
    proxy = qorvane(services=("socks",), auth_model=0)
    with connect(proxy.port("socks")) as player:
        player.sendall(b"\x01\x00\x00\x00\xce\xfa\x0b\xb0" + struct.pack("<I", length) + b"MMS " + b"\0" * 64)
        assert closed_without_reply(player)
    assert not any(" MMS " in line for line in proxy.log_lines())


def test_oversized_command_and_transport_text_end_the_connection(qorvane, server):
    proxy = qorvane(services=("socks",), auth_model=0)
    # A command message longer than the buffer.
    player, conn = start_session(proxy, server)
    with player, conn:
        player.sendall(b"\x01" + b"\0" * 7 + struct.pack("<I", 5000) + b"MMS " + b"\0" * 5000)
        assert closed_without_reply(player)
        assert closed_without_reply(conn)
    # A transport request whose message has no room for the proxy's longer text.
    player, conn = start_session(proxy, server)
    with player, conn:
        player.sendall(message(at=60, text="\\\\a\\UDP\\1"))
        assert closed_without_reply(player)
        assert closed_without_reply(conn)
