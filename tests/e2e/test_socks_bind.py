"""SOCKS BIND (versions 5 and 4) with a raw-socket client: the two replies, the relay, only the
named peer accepted (any caller for 0.0.0.0), the wait ended by the client, the request log."""

import socket
import struct

import pytest

from test_socks_connect import TIMEOUT, closed_without_reply, connect, greet, recv_exact, request4, request5


def open_bind(proxy_port, host, port=21):
    """A SOCKS5 BIND; returns the control connection and the port the proxy listens on."""
    s = connect(proxy_port)
    assert greet(s) == b"\x05\x00"
    s.sendall(request5(2, host, port))
    first = recv_exact(s, 10)
    assert first[:4] == b"\x05\x00\x00\x01" and first[4:8] == b"\0\0\0\0", first
    return s, struct.unpack(">H", first[8:10])[0]


def peer_from(address, port):
    """A connection to the proxy's BIND port leaving from a chosen loopback address."""
    p = socket.socket()
    p.settimeout(TIMEOUT)
    p.bind((address, 0))
    p.connect(("127.0.0.1", port))
    return p


def check_relay(control, peer):
    peer.sendall(b"from peer")
    assert recv_exact(control, 9) == b"from peer"
    control.sendall(b"from client")
    assert recv_exact(peer, 11) == b"from client"


def test_bind_accepts_only_the_named_peer(qorvane):
    proxy = qorvane(services=("socks",), auth_model=0)
    control, port = open_bind(proxy.port("socks"), "127.0.0.1")
    with control:
        # Another address is turned away; the proxy keeps waiting for the one it was told of.
        with peer_from("127.0.0.2", port) as stranger:
            assert closed_without_reply(stranger)
        with peer_from("127.0.0.1", port) as peer:
            second = recv_exact(control, 10)
            assert second[:4] == b"\x05\x00\x00\x01"
            assert (socket.inet_ntoa(second[4:8]), struct.unpack(">H", second[8:10])[0]) == peer.getsockname()
            check_relay(control, peer)
    assert proxy.wait_log("127.0.0.1 Unknown SOCKS5 BIND 127.0.0.1:21")


def test_bind_to_any_address_and_by_name(qorvane):
    proxy = qorvane(services=("socks",), auth_model=0)
    control, port = open_bind(proxy.port("socks"), "0.0.0.0", 2121)
    with control, peer_from("127.0.0.2", port) as peer:
        second = recv_exact(control, 10)
        assert socket.inet_ntoa(second[4:8]) == "127.0.0.2"
        check_relay(control, peer)
    # A name is resolved and logged as its address.
    control, port = open_bind(proxy.port("socks"), b"localhost", 20)
    with control, peer_from("127.0.0.1", port) as peer:
        assert recv_exact(control, 10)[1] == 0
        check_relay(control, peer)
    assert proxy.wait_log("SOCKS5 BIND 0.0.0.0:2121")
    assert proxy.wait_log("SOCKS5 BIND 127.0.0.1:20")


def test_client_data_ends_the_wait(qorvane):
    proxy = qorvane(services=("socks",), auth_model=0)
    control, port = open_bind(proxy.port("socks"), "127.0.0.1")
    with control:
        control.sendall(b"x")
        assert closed_without_reply(control)
    with pytest.raises(OSError):
        peer_from("127.0.0.1", port).close()


def test_socks4_bind(qorvane):
    proxy = qorvane(services=("socks",), auth_model=0)
    with connect(proxy.port("socks")) as control:
        control.sendall(request4(2, 2000, "127.0.0.1", b"user"))
        first = recv_exact(control, 8)
        assert first[:2] == b"\x00\x5a" and first[4:8] == b"\0\0\0\0"
        port = struct.unpack(">H", first[2:4])[0]
        with peer_from("127.0.0.2", port) as stranger:
            assert closed_without_reply(stranger)
        with peer_from("127.0.0.1", port) as peer:
            second = recv_exact(control, 8)
            assert second[:2] == b"\x00\x5a"
            assert (socket.inet_ntoa(second[4:8]), struct.unpack(">H", second[2:4])[0]) == peer.getsockname()
            check_relay(control, peer)
    assert proxy.wait_log("Unknown SOCKS4 BIND 127.0.0.1:2000")
