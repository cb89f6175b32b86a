"""The Telnet gateway: its prompt driven by telnetlib and by a raw socket, "open" to an ncat echo
server and to a server that hangs up (back at the prompt), ping, help, and bad lines."""

import shutil
import socket
import time

import pytest

from greeting_probe import start_greeting
from offline_resolver import use_offline_resolver
from qorvane_fixture import Account, ProcessPeer, TcpRecorder, free_port, wait_port

telnetlib = pytest.importorskip("telnetlib")

PROMPT = b"Qorvane Telnet>"
GREETING = b"Qorvane Telnet>Qorvane Telnet Service Ready.\r\nQorvane Telnet>"
HELP = (b"Commands may be abbreviated. Supported commands are:\r\n\r\n"
        b"o\t- open hostname [port]\t\tconnect to hostname <default port 23>\r\n"
        b"p\t- ping hostname\t\t\tping hostname\r\n"
        b"q\t- quit\t\t\t\texit telnet\r\n"
        b"Qorvane Telnet>")


class Session:
    """A raw client of the prompt: send lines, read until a text has arrived."""

    def __init__(self, port):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=15)
        self.buffer = b""

    def read_until(self, text, limit=15.0):
        end = time.monotonic() + limit
        while text not in self.buffer:
            self.sock.settimeout(max(0.1, end - time.monotonic()))
            try:
                chunk = self.sock.recv(65536)
            except socket.timeout:
                break
            if not chunk:
                break
            self.buffer += chunk
        head, found, rest = self.buffer.partition(text)
        self.buffer = rest
        assert found, f"{text!r} did not arrive; got {head!r}"
        return head + found

    def send(self, data):
        self.sock.sendall(data)

    def closed(self, limit=5.0):
        self.sock.settimeout(limit)
        try:
            return self.sock.recv(65536) == b""
        except ConnectionResetError:
            return True
        except socket.timeout:
            return False

    def close(self):
        self.sock.close()


@pytest.fixture
def echo_server(cleanup):
    if shutil.which("ncat") is None:
        pytest.skip("ncat is not installed")
    port = free_port()
    peer = ProcessPeer(["ncat", "-l", "127.0.0.1", str(port), "-k", "--exec", "/bin/cat"])
    cleanup(peer.stop)
    assert wait_port(port, proc=peer.proc)
    return port


@pytest.fixture
def gateway(qorvane, monkeypatch, tmp_path):
    # Names that do not exist must fail here, not at a name server elsewhere; scenarios that
    # open or ping such names need this.
    offline = use_offline_resolver(monkeypatch, tmp_path, required=False)
    proxy = start_greeting(qorvane, "telnet", GREETING)
    proxy.offline = offline
    return proxy


def needs_offline_resolver(proxy):
    if not proxy.offline:
        pytest.skip("looking up names that do not exist needs the private resolver (root and unshare)")


def test_open_relays_to_the_host_through_telnetlib(gateway, echo_server):
    with telnetlib.Telnet("127.0.0.1", gateway.port("telnet"), timeout=15) as t:
        assert t.read_until(GREETING, 10) == GREETING
        t.write(b"o 127.0.0.1 %d\r\n" % echo_server)
        assert t.read_until(b"OK!\r\n", 10) == b"\r\nconnect to 127.0.0.1 ...OK!\r\n"
        t.write(b"hello through the gateway\r\n")
        assert t.read_until(b"gateway\r\n", 10).endswith(b"hello through the gateway\r\n")
    line = gateway.wait_log(f"CONNECT 127.0.0.1:{echo_server}")
    assert line and "TELNET" in line


def test_the_telnet_client_opens_a_host(gateway, echo_server):
    if shutil.which("telnet") is None:
        pytest.skip("the telnet client (inetutils-telnet) is not installed")
    import subprocess
    # The client reads its lines from a pipe, one a second, and turns each "\n" into "\r\n".
    script = (f"(sleep 1; printf 'open 127.0.0.1 {echo_server}\\n'; sleep 1; printf 'typed line\\n'; sleep 1)"
              f" | telnet 127.0.0.1 {gateway.port('telnet')}")
    result = subprocess.run(["sh", "-c", script], capture_output=True, timeout=30)
    out = result.stdout.replace(b"\r", b"")
    assert b"Qorvane Telnet>Qorvane Telnet Service Ready.\nQorvane Telnet>" in out
    assert b"connect to 127.0.0.1 ...OK!\ntyped line\n" in out


def test_the_prompt_returns_when_the_host_hangs_up(gateway, cleanup):
    server = TcpRecorder(answer=lambda data: b"bye from host\r\n" if b"\n" in data else b"",
                         close_after_answer=True)
    cleanup(server.stop)
    s = Session(gateway.port("telnet"))
    try:
        s.read_until(GREETING)
        for word in (b"open", b"OPEN"):  # the same session opens a second host afterwards
            s.send(word + b" localhost %d\r\n" % server.port)
            assert s.read_until(b"OK!\r\n") == b"\r\nconnect to localhost ...OK!\r\n"
            s.send(b"knock\r\n")
            assert s.read_until(PROMPT) == b"bye from host\r\n\r\n" + PROMPT
        assert [server.received(i) for i in range(2)] == [b"knock\r\n", b"knock\r\n"]
    finally:
        s.close()


def test_help_quit_and_the_one_letter_words(gateway):
    needs_offline_resolver(gateway)
    s = Session(gateway.port("telnet"))
    try:
        s.read_until(GREETING)
        # STAT, LIST, ADD, MOD, an empty line and an unknown word all print the help text.
        for line in (b"stat\r\n", b"LIST\r\n", b"add\r\n", b"mod x\r\n", b"\r\n", b"xyzzy\r\n", b"help\r\n"):
            s.send(line)
            assert s.read_until(HELP) == b"\r\n" + HELP, line
        # "ok" is open of the host "k"; it does not resolve here.
        s.send(b"ok\r")
        assert s.read_until(PROMPT) == b"\r\nconnect to k ...failed!\r\n\r\n" + PROMPT
        # A line too long for the buffer is taken as it stands after 4096 octets, the rest
        # becomes the next line; then a quit.
        s.send(b"x" * 5000)
        assert s.read_until(HELP) == b"\r\n" + HELP
        s.send(b"\r\nQ\r\n")
        assert s.read_until(HELP) == b"\r\n" + HELP
        assert s.read_until(b"Bye!\r\n") == b"\r\nQorvane Telnet>Bye!\r\n"
        assert s.closed()
    finally:
        s.close()


def test_bad_open_arguments_fail_and_leave_the_prompt(gateway, echo_server):
    needs_offline_resolver(gateway)
    s = Session(gateway.port("telnet"))
    try:
        s.read_until(GREETING)
        for line, shown in [(b"open no-such-host.invalid\r\n", b"no-such-host.invalid"),
                            (b"open 127.0.0.1 99999\r\n", b"127.0.0.1"),
                            (b"open 127.0.0.1 x%d\r\n" % echo_server, b"127.0.0.1"),
                            (b"open bad;name\r\n", b"bad;name"),
                            (b"open\r\n", b"")]:
            s.send(line)
            assert s.read_until(PROMPT) == b"\r\nconnect to " + shown + b" ...failed!\r\n\r\n" + PROMPT, line
    finally:
        s.close()
    # Only names that passed the check reached the log.
    assert not any("bad;name" in l for l in gateway.log_lines())


def test_ping_with_backspace_editing_and_a_carriage_return_alone(gateway):
    needs_offline_resolver(gateway)
    s = Session(gateway.port("telnet"))
    try:
        s.read_until(GREETING)
        s.send(b"pingx\x08 127.0.0.1\r")
        out = s.read_until(PROMPT, limit=20)
        if b"WSAError" in out:
            pytest.skip("this process may open no ICMP socket: " + out.decode(errors="replace").strip())
        lines = out.split(b"\r\n")
        assert lines[1] == b"Pinging 127.0.0.1 [127.0.0.1] with 32 bytes of data:"
        for number in range(1, 6):
            reply = lines[1 + number]
            assert reply.startswith(b"Reply[%d] from: 127.0.0.1: bytes=32 time=" % number), reply
            assert reply.endswith(b"ms TTL=64"), reply
        s.send(b"p no-such-host.invalid\r\n")
        assert s.read_until(PROMPT) == b"\r\nHost not found: no-such-host.invalid\r\n\r\n" + PROMPT
    finally:
        s.close()


def test_clients_without_the_telnet_right_are_refused(qorvane):
    proxy = qorvane(services=("telnet",), accounts=[Account("lan", service_mask=254 - 8)])
    s = Session(proxy.port("telnet"))
    try:
        notice = s.read_until(b"</pre>")
        assert notice.startswith(b"<pre>\r\n") and b"The required service is disabled" in notice
        assert s.closed()
    finally:
        s.close()


# Run by test_ping_of_a_silent_host_times_out inside a network namespace of its own, where the
# kernel answers no echo request: the program, its client and the silent host all live there.
SILENT_HOST_SCENARIO = r"""
import os, socket, sys, time
sys.path.insert(0, sys.argv[1])
from qorvane_fixture import Qorvane
proxy = Qorvane(services=("telnet",)).start()
try:
    s = socket.create_connection(("127.0.0.1", proxy.port("telnet")), timeout=30)
    data = b""
    def until(text):
        global data
        while text not in data:
            chunk = s.recv(4096)
            if not chunk:
                break
            data += chunk
    until(b"Ready.\r\nQorvane Telnet>")
    data = b""
    started = time.monotonic()
    s.sendall(b"ping 127.0.0.1\r\n")
    until(b"\r\n\r\nQorvane Telnet>")
    elapsed = time.monotonic() - started
    sys.stdout.write(repr((data, elapsed)))
finally:
    proxy.stop()
    proxy.cleanup()
"""


def test_ping_of_a_silent_host_times_out(tmp_path):
    import os
    import subprocess
    import sys
    if os.geteuid() != 0 or shutil.which("unshare") is None or shutil.which("ip") is None:
        pytest.skip("a network namespace of its own needs root, unshare and ip")
    script = tmp_path / "silent_host.py"
    script.write_text(SILENT_HOST_SCENARIO)
    here = os.path.dirname(os.path.abspath(__file__))
    command = ("ip link set lo up && echo 1 > /proc/sys/net/ipv4/icmp_echo_ignore_all && "
               f"exec {sys.executable} -W ignore {script} {here}")
    result = subprocess.run(["unshare", "-n", "sh", "-c", command], capture_output=True, timeout=60)
    if result.returncode != 0 and b"unshare" in result.stderr:
        pytest.skip("no network namespace here: " + result.stderr.decode(errors="replace"))
    assert result.returncode == 0, result.stderr.decode(errors="replace")
    import ast
    data, elapsed = ast.literal_eval(result.stdout.decode())
    if b"WSAError" in data:
        pytest.skip("this process may open no ICMP socket")
    assert data == (b"\r\nPinging 127.0.0.1 [127.0.0.1] with 32 bytes of data:\r\n" + b"Request Timed Out\r\n" * 5
                    + b"\r\nQorvane Telnet>")
    # Each request waited its two seconds before it was given up.
    assert elapsed > 9.0
