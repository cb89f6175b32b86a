"""RTSP through the HTTP proxy: GStreamer's rtspsrc (proxy=) streaming from a GStreamer RTSP
server over RTP/AVP UDP and interleaved TCP, then pausing and tearing the session down; a
scripted x-real-rdt server and player for the transport rewrites, the proxy's UDP port in both
directions, the log line, message gathering, refused and unknown transports and hostile input; a scripted RTP/AVP exchange for the proxy's
RTP and RTCP port pair; a session through the web route's HTTP upstream (tinyproxy) as a tunnel."""

import os
import socket
import subprocess
import threading
import time

import pytest

from qorvane_fixture import ProcessPeer

TIMEOUT = 10
GST_SERVER = os.path.join(os.path.dirname(__file__), "rtsp_test_server.py")
GST_PLAYER = os.path.join(os.path.dirname(__file__), "rtsp_test_player.py")


def have_gstreamer():
    probe = subprocess.run(["/usr/bin/python3", "-c", "import gi; gi.require_version('GstRtspServer', '1.0');"
                            "from gi.repository import Gst; Gst.init(None);"
                            "assert all(Gst.ElementFactory.find(n) for n in ('rtspsrc', 'jpegdec'))"],
                           capture_output=True)
    return probe.returncode == 0


@pytest.fixture
def gst_server(cleanup, tmp_path):
    if not have_gstreamer():
        pytest.skip("GStreamer's RTSP server, rtspsrc or jpegdec is not installed")
    log = str(tmp_path / "gst-server.log")
    peer = ProcessPeer(["/usr/bin/python3", GST_SERVER, "0"], log=log)
    cleanup(peer.stop)
    for _ in range(100):
        words = peer.output().split()
        if len(words) >= 2 and words[0] == "ready":
            return int(words[1])
        time.sleep(0.1)
    pytest.fail("the RTSP test server did not start:\n" + peer.output())


@pytest.mark.parametrize("protocol", ["udp", "tcp"])
def test_gstreamer_streams_through_the_proxy(qorvane, gst_server, protocol):
    proxy = qorvane(auth_model=0)
    url = f"rtsp://127.0.0.1:{gst_server}/test"
    result = subprocess.run(["/usr/bin/python3", GST_PLAYER, url, f"http://127.0.0.1:{proxy.port('http')}", protocol,
                             "20"], capture_output=True, text=True, timeout=90)
    # Twenty pictures, then a PAUSE and a TEARDOWN, each answered on the same control connection.
    assert result.returncode == 0 and result.stdout.split() == ["pictures", "20", "paused", "closed"], \
        result.stdout + result.stderr
    assert proxy.wait_log(f"REAL DESCRIBE {url} RTSP/1.0")


class ScriptedServer:
    """An RTSP server that answers each request head with answers[method](head) (bytes, or a list
    of byte pieces sent apart) and records the heads; its UDP socket stands for the media port."""

    def __init__(self, answers):
        self.answers = answers
        self.requests = []
        self.raw = bytearray()
        self.sock = socket.socket()
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(4)
        self.sock.settimeout(TIMEOUT)
        self.port = self.sock.getsockname()[1]
        self.udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.udp.bind(("127.0.0.1", 0))
        self.udp.settimeout(TIMEOUT)
        self.udp_port = self.udp.getsockname()[1]
        self.conn = None
        self.thread = threading.Thread(target=self._serve, daemon=True)
        self.thread.start()

    def _serve(self):
        try:
            self.conn, _ = self.sock.accept()
        except OSError:
            return
        self.conn.settimeout(TIMEOUT)
        buffer = b""
        while True:
            try:
                chunk = self.conn.recv(65536)
            except OSError:
                return
            if not chunk:
                return
            self.raw += chunk
            buffer += chunk
            while b"\r\n\r\n" in buffer:
                head, buffer = buffer.split(b"\r\n\r\n", 1)
                head = head.decode() + "\r\n\r\n"
                self.requests.append(head)
                answer = self.answers.get(head.split(" ", 1)[0], lambda h: b"")(head)
                for piece in answer if isinstance(answer, list) else [answer]:
                    self.conn.sendall(piece)
                    time.sleep(0.05)

    def stop(self):
        for s in (self.conn, self.sock, self.udp):
            if s:
                s.close()
        self.thread.join(timeout=2)


SDP = b"v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=clip\r\nm=audio 0 RTP/AVP 101\r\n"


def real_answers(setup_answer=None, describe_length=True, others=None):
    def describe(head):
        length = b"Content-length: %d\r\n" % len(SDP) if describe_length else b""
        # The answer comes in three pieces: the relay must gather the head before it parses it.
        return [b"RTSP/1.0 200 OK\r\nCSeq: 2\r\n", length + b"Content-Type: application/sdp\r\n\r\n" + SDP[:10],
                SDP[10:]]
    return {
        "OPTIONS": lambda h: b"RTSP/1.0 200 OK\r\nCSeq: 1\r\nPublic: DESCRIBE, SETUP, PLAY\r\n\r\n",
        "DESCRIBE": describe,
        "SETUP": setup_answer or (lambda h: b""),
        **(others or {}),
    }


def transport_of(head):
    return next(line.split(":", 1)[1].strip() for line in head.split("\r\n") if line.lower().startswith("transport:"))


def read_message(sock):
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = sock.recv(4096)
        if not chunk:
            return data
        data += chunk
    return data


class Player:
    """A scripted player talking to the HTTP proxy port."""

    def __init__(self, proxy_port, server_port):
        self.url = f"rtsp://127.0.0.1:{server_port}/clip.rm"
        self.sock = socket.create_connection(("127.0.0.1", proxy_port), timeout=TIMEOUT)

    def ask(self, method, cseq, extra=""):
        self.sock.sendall(f"{method} {self.url} RTSP/1.0\r\nCSeq: {cseq}\r\n{extra}\r\n".encode())
        return read_message(self.sock)

    def start(self):
        """OPTIONS and DESCRIBE; returns the DESCRIBE answer with its whole body."""
        assert self.ask("OPTIONS", 1).startswith(b"RTSP/1.0 200 OK")
        answer = self.ask("DESCRIBE", 2)
        while not answer.endswith(SDP) and len(answer) < 4096:
            chunk = self.sock.recv(4096)
            if not chunk:
                break
            answer += chunk
        return answer

    def close(self):
        self.sock.close()


@pytest.fixture
def scripted(cleanup):
    def make(**options):
        server = ScriptedServer(real_answers(**options))
        cleanup(server.stop)
        return server
    return make


def test_x_real_rdt_udp_goes_through_the_proxys_udp_port(qorvane, scripted):
    def setup(head):
        return (b"RTSP/1.0 200 OK\r\nCSeq: 3\r\nSession: 4711\r\nDate: today\r\n"
                b"Transport: x-real-rdt/udp;client_port=%s;server_port=%d\r\n\r\n"
                % (transport_of(head).split("client_port=")[1].split(";")[0].encode(), server.udp_port))
    server = scripted(setup_answer=setup)
    proxy = qorvane(auth_model=0)
    media = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    media.bind(("127.0.0.1", 0))
    media.settimeout(TIMEOUT)
    client_port = media.getsockname()[1]
    player = Player(proxy.port("http"), server.port)
    try:
        assert player.start().endswith(SDP)
        answer = player.ask("SETUP", 3, f"Transport: x-real-rdt/udp;client_port={client_port};mode=play\r\n")
        sent = transport_of(server.requests[2])
        assert sent.startswith("x-real-rdt/udp;client_port=") and sent.endswith(";mode=play")
        proxy_udp = int(sent.split("client_port=")[1].split(";")[0])
        assert proxy_udp != client_port
        assert (f"Transport: x-real-rdt/udp;client_port={client_port};server_port={proxy_udp}\r\n").encode() in answer
        assert b"Session: 4711\r\nDate: today\r\n" in answer
        # The media flows once the player has asked for it; control traffic goes on.
        player.sock.sendall(b"PLAY " + player.url.encode() + b" RTSP/1.0\r\nCSeq: 4\r\nSession: 4711\r\n\r\n")
        assert wait_for(lambda: len(server.requests) == 4)
        server.udp.sendto(b"down", ("127.0.0.1", proxy_udp))
        data, source = media.recvfrom(100)
        assert data == b"down" and source[1] == proxy_udp
        media.sendto(b"up", ("127.0.0.1", proxy_udp))
        assert server.udp.recvfrom(100)[0] == b"up"
        # A third host cannot feed the player's stream.
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as stranger:
            stranger.bind(("127.0.0.2", 0))
            stranger.sendto(b"forged", ("127.0.0.1", proxy_udp))
        server.udp.sendto(b"after", ("127.0.0.1", proxy_udp))
        assert media.recvfrom(100)[0] == b"after"
    finally:
        player.close()
        media.close()
    assert proxy.wait_log(f"REAL DESCRIBE {player.url} RTSP/1.0")


def closed(sock):
    try:
        return sock.recv(100) == b""
    except ConnectionResetError:
        return True


def wait_for(predicate, limit=TIMEOUT):
    end = time.monotonic() + limit
    while time.monotonic() < end:
        if predicate():
            return True
        time.sleep(0.05)
    return False


def test_x_real_rdt_tcp_is_answered_interleaved(qorvane, scripted):
    server = scripted(setup_answer=lambda h: b"RTSP/1.0 200 OK\r\nCSeq: 3\r\nSession: 9\r\n"
                                             b"Transport: x-real-rdt/tcp\r\n\r\n")
    proxy = qorvane(auth_model=0)
    player = Player(proxy.port("http"), server.port)
    try:
        player.start()
        answer = player.ask("SETUP", 3, "Transport: x-pn-tng/udp;client_port=7000, x-real-rdt/tcp;mode=play\r\n")
        assert transport_of(server.requests[2]) == "x-real-rdt/tcp;mode=play"
        assert b"Transport: x-real-rdt/tcp;interleaved=0\r\n" in answer
    finally:
        player.close()


def test_requests_sent_with_the_setup_follow_it_in_order(qorvane, scripted):
    # A player that does not wait for the SETUP answer: PLAY and TEARDOWN come in the same
    # segment, while the relay still reads messages, and must reach the server once it carries
    # bytes. The control connection then lasts until a side closes it.
    def answer(cseq):
        return lambda h: b"RTSP/1.0 200 OK\r\nCSeq: %d\r\nSession: 9\r\n\r\n" % cseq
    server = scripted(setup_answer=lambda h: b"RTSP/1.0 200 OK\r\nCSeq: 3\r\nSession: 9\r\n"
                                             b"Transport: x-real-rdt/tcp\r\n\r\n",
                      others={"PLAY": answer(4), "TEARDOWN": answer(5)})
    proxy = qorvane(auth_model=0)
    player = Player(proxy.port("http"), server.port)
    try:
        player.start()
        requests = b"".join(f"{method} {player.url} RTSP/1.0\r\nCSeq: {cseq}\r\n{extra}\r\n".encode()
                            for method, cseq, extra in [("SETUP", 3, "Transport: x-real-rdt/tcp\r\n"),
                                                        ("PLAY", 4, "Session: 9\r\n"),
                                                        ("TEARDOWN", 5, "Session: 9\r\n")])
        player.sock.sendall(requests)
        answers = b""
        while answers.count(b"\r\n\r\n") < 3:
            chunk = player.sock.recv(4096)
            assert chunk, answers
            answers += chunk
        assert [h.split(" ", 1)[0] for h in server.requests] == ["OPTIONS", "DESCRIBE", "SETUP", "PLAY", "TEARDOWN"]
        assert transport_of(server.requests[2]) == "x-real-rdt/tcp;mode=play"
        heads = answers.split(b"\r\n\r\n")
        assert b"CSeq: 3" in heads[0] and b"interleaved=0" in heads[0]
        assert b"CSeq: 4" in heads[1] and b"CSeq: 5" in heads[2] and heads[3] == b""
        server.conn.shutdown(socket.SHUT_RDWR)
        assert closed(player.sock)
    finally:
        player.close()


@pytest.mark.parametrize("transport", ["x-pn-tng/tcp;mode=play", "x-real-rdt/udp;mode=play"],
                         ids=["unknown-transport", "udp-without-port"])
def test_a_transport_the_relay_cannot_carry_ends_the_session(qorvane, scripted, transport):
    server = scripted()
    proxy = qorvane(auth_model=0)
    player = Player(proxy.port("http"), server.port)
    try:
        player.start()
        assert player.ask("SETUP", 3, f"Transport: {transport}\r\n") == b""
        assert len(server.requests) == 2
    finally:
        player.close()


def test_a_refused_setup_reaches_the_player(qorvane, scripted):
    server = scripted(setup_answer=lambda h: b"RTSP/1.0 461 Unsupported Transport\r\nCSeq: 3\r\n\r\n")
    proxy = qorvane(auth_model=0)
    player = Player(proxy.port("http"), server.port)
    try:
        player.start()
        answer = player.ask("SETUP", 3, "Transport: x-real-rdt/tcp\r\n")
        assert answer == b"RTSP/1.0 461 Unsupported Transport\r\nCSeq: 3\r\n\r\n"
        assert player.sock.recv(100) == b""
    finally:
        player.close()


def test_a_third_request_without_transport_gets_the_fixed_answer(qorvane, scripted):
    server = scripted()
    proxy = qorvane(auth_model=0)
    player = Player(proxy.port("http"), server.port)
    try:
        player.start()
        assert player.ask("PLAY", 3) == b"RTSP/1.0 200 OK\r\nCSeq: 5\r\n\r\n"
        assert len(server.requests) == 2
    finally:
        player.close()


def test_a_second_answer_without_length_turns_into_a_byte_relay(qorvane, scripted):
    server = scripted(describe_length=False,
                      setup_answer=lambda h: b"RTSP/1.0 200 OK\r\nCSeq: 3\r\nSession: 1\r\nTransport: x\r\n\r\n")
    proxy = qorvane(auth_model=0)
    player = Player(proxy.port("http"), server.port)
    try:
        player.start()
        setup = "Transport: x-real-rdt/udp;client_port=6970\r\n"
        answer = player.ask("SETUP", 3, setup)
        assert wait_for(lambda: len(server.requests) == 3)
        assert transport_of(server.requests[2]) == "x-real-rdt/udp;client_port=6970"  # unchanged
        assert b"Transport: x\r\n" in answer
    finally:
        player.close()


def test_a_message_of_5000_octets_without_an_end_closes_the_session(qorvane, scripted):
    server = scripted()
    proxy = qorvane(auth_model=0)
    player = Player(proxy.port("http"), server.port)
    try:
        assert player.ask("OPTIONS", 1).startswith(b"RTSP/1.0 200 OK")
        player.sock.sendall(b"DESCRIBE " + player.url.encode() + b" RTSP/1.0\r\nX: " + b"a" * 5000)
        assert closed(player.sock)
        assert len(server.requests) == 1 and len(server.raw) < 200
    finally:
        player.close()


def test_rtp_avp_udp_goes_through_a_port_pair_of_the_proxy(qorvane, cleanup):
    rtcp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    rtcp.bind(("127.0.0.1", 0))
    rtcp.settimeout(TIMEOUT)
    cleanup(rtcp.close)
    seen = {}

    def setup(head):
        seen["transport"] = transport_of(head)
        return (b"RTSP/1.0 200 OK\r\nCSeq: 3\r\nTransport: %s;server_port=%d-%d;source=127.0.0.1;ssrc=42\r\n"
                b"Session: abc;timeout=60\r\n\r\n" % (seen["transport"].encode(), server.udp_port, rtcp.getsockname()[1]))
    server = ScriptedServer(real_answers(setup_answer=setup))
    cleanup(server.stop)
    proxy = qorvane(auth_model=0)
    rtp_in, rtcp_in = (socket.socket(socket.AF_INET, socket.SOCK_DGRAM) for _ in range(2))
    for s in (rtp_in, rtcp_in):
        s.bind(("127.0.0.1", 0))
        s.settimeout(TIMEOUT)
        cleanup(s.close)
    ports = rtp_in.getsockname()[1], rtcp_in.getsockname()[1]
    player = Player(proxy.port("http"), server.port)
    cleanup(player.close)
    player.start()
    answer = player.ask("SETUP", 3, "Transport: RTP/AVP;unicast;client_port=%d-%d\r\n" % ports).decode()
    offered = seen["transport"]
    assert offered.startswith("RTP/AVP;unicast;client_port=")
    low, high = (int(p) for p in offered.split("client_port=")[1].split("-"))
    assert low % 2 == 0 and high == low + 1 and low not in ports
    assert f"Transport: RTP/AVP;unicast;client_port={ports[0]}-{ports[1]};server_port={low}-{high};ssrc=42\r\n" in answer
    assert "source=" not in answer
    player.sock.sendall(b"PLAY " + player.url.encode() + b" RTSP/1.0\r\nCSeq: 4\r\nSession: abc\r\n\r\n")
    assert wait_for(lambda: len(server.requests) == 4)
    server.udp.sendto(b"rtp", ("127.0.0.1", low))
    rtcp.sendto(b"sender report", ("127.0.0.1", high))
    assert rtp_in.recvfrom(100)[0] == b"rtp" and rtcp_in.recvfrom(100)[0] == b"sender report"
    rtcp_in.sendto(b"receiver report", ("127.0.0.1", high))
    assert rtcp.recvfrom(100)[0] == b"receiver report"


def test_the_session_goes_through_the_web_route_as_a_tunnel(qorvane, scripted, cleanup, tmp_path):
    from test_http_tunnels import start_tinyproxy, web_route
    upstream, peer = start_tinyproxy(tmp_path, cleanup)
    server = scripted(setup_answer=lambda h: b"RTSP/1.0 200 OK\r\nCSeq: 3\r\nSession: 9\r\n"
                                             b"Transport: x-real-rdt/tcp\r\n\r\n")
    proxy = qorvane(auth_model=0, settings=web_route(upstream))
    player = Player(proxy.port("http"), server.port)
    try:
        assert player.start().endswith(SDP)
        assert b"interleaved=0" in player.ask("SETUP", 3, "Transport: x-real-rdt/tcp\r\n")
    finally:
        player.close()
    assert f"127.0.0.1:{server.port}" in peer.output() and "CONNECT" in peer.output()
