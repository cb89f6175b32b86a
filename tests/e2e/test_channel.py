"""The console channel of qorvane -service over its real Unix-domain sockets: every command, the
engine's own messages, the take-over, peers of other users, and malformed or stalled peers."""

import grp
import os
import socket
import struct
import subprocess
import sys
import threading
import time

import pytest

from channel_client import Console, Events, closed_by_peer, connect, field, message, path, text_of
from qorvane_fixture import Account, listens, wait_port, wait_until, write_ini

HERE = os.path.dirname(os.path.abspath(__file__))


def hold_connection_through(proxy_port):
    """An open CONNECT tunnel through the HTTP proxy to a local listener: one live session."""
    target = socket.socket()
    target.bind(("127.0.0.1", 0))
    target.listen(1)
    client = socket.create_connection(("127.0.0.1", proxy_port), timeout=5)
    port = target.getsockname()[1]
    client.sendall(f"CONNECT 127.0.0.1:{port} HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n\r\n".encode())
    server, _ = target.accept()
    assert b"200" in client.recv(4096)
    return client, server, target


def engine_resources(pid):
    return len(os.listdir(f"/proc/{pid}/fd")), len(os.listdir(f"/proc/{pid}/task"))


@pytest.fixture
def engine(qorvane):
    return qorvane(services=("http",), accounts=[Account("alice")])


def test_queries_answer_from_the_engine(engine):
    console = Console()
    assert console.ask(11) == 0
    client, server, target = hold_connection_through(engine.port("http"))
    try:
        assert wait_until(lambda: console.ask(11) == 1)
        assert console.ask(12) == 1
        assert console.ask_name(10, "alice") == 1
        assert console.ask_name(10, "nobody") == 0
        assert console.client_list() == [("127.0.0.1", 1, "alice")]
        client.sendall(b"x" * 1000)
        assert len(server.recv(4096)) > 0
        server.sendall(b"y" * 3000)
        got = 0
        while got < 3000:
            got += len(client.recv(4096))
        assert wait_until(lambda: console.ask_name(16, "alice") >= 3000)
        assert console.ask_name(17, "alice") >= 1000
        assert console.ask_name(18, "alice") == console.ask_name(16, "alice") + console.ask_name(17, "alice")
        # The delta of all accounts (empty name) takes what passed since the previous query.
        assert console.ask_name(9, "") >= 4000
        assert console.ask_name(9, "") == 0
    finally:
        client.close()
        server.close()
        target.close()
    assert wait_until(lambda: console.ask(11) == 0)
    console.close()


def test_stop_start_reload_and_reapply(engine):
    console = Console()
    http = engine.port("http")
    console.send(3)
    assert console.services()["HTTP"] == (http, 0)
    assert not listens(http)
    console.send(2)
    assert console.services()["HTTP"] == (http, 1)
    assert listens(http)
    # A new port in the file: reload the settings, then re-apply.
    moved = socket.socket()
    moved.bind(("127.0.0.1", 0))
    new_port = moved.getsockname()[1]
    moved.close()
    ini = os.path.join(engine.home, "Qorvane.ini")
    with open(ini) as f:
        text = f.read()
    with open(ini, "w") as f:
        f.write(text.replace(f"HTTP={http}", f"HTTP={new_port}"))
    console.send(6)
    console.send(4)
    assert console.services()["HTTP"] == (new_port, 1)
    assert wait_port(new_port)
    engine.ports["http"] = new_port
    # Accounts reloaded from the file: alice's address range is taken away.
    accinfo = os.path.join(engine.home, "AccInfo.ini")
    with open(accinfo) as f:
        text = f.read()
    with open(accinfo, "w") as f:
        f.write(text.replace("IPAddressLow=127.0.0.1", "IPAddressLow=10.9.9.9").replace(
            "IPAddressHigh=127.0.0.1", "IPAddressHigh=10.9.9.9"))
    console.send(5)
    console.ask(11)
    with socket.create_connection(("127.0.0.1", new_port), timeout=5) as c:
        c.sendall(b"GET http://127.0.0.1:9/ HTTP/1.0\r\n\r\n")
        assert b"<pre>" in c.recv(4096)
    console.close()


def test_log_lines_and_start_failure_reach_the_attached_console(engine):
    events = Events()
    console = Console()
    console.ask(11)  # answered: the events connection is attached
    for s in hold_connection_through(engine.port("http")):
        s.close()
    command, payload = events.next()
    assert command == 7 and len(payload) == 1025
    line = text_of(payload)
    assert line.startswith("[") and "127.0.0.1 alice" in line
    assert engine.wait_log(line) == line, "the console sees the line of the request log"

    # A port held by this test's process: the report names it, its process id and the port.
    holder = socket.socket()
    holder.bind(("0.0.0.0", 0))
    holder.listen(1)
    held = holder.getsockname()[1]
    try:
        ini = os.path.join(engine.home, "Qorvane.ini")
        with open(ini) as f:
            text = f.read()
        with open(ini, "w") as f:
            f.write(text.replace("StartSocks=0", "StartSocks=1").replace(
                f"SOCKS={engine.port('socks')}", f"SOCKS={held}"))
        console.send(6)
        console.send(4)
        command, payload = events.next()
        while command == 7:
            command, payload = events.next()
        assert command == 14 and len(payload) == 2050
        caption, body = text_of(payload[:1025]), text_of(payload[1025:])
        assert "SOCKS" in caption
        assert body == f"{os.readlink('/proc/self/exe')}[PID {os.getpid()}] is using port {held}."
        events.answer(0)
        assert console.ask(11) == 0  # the engine went on after the answer
    finally:
        holder.close()
    console.close()
    events.close()


def test_take_over_drops_the_current_console(engine):
    events, console = Events(), Console()
    # One console at a time: a second events connection is closed at once.
    second = Events()
    assert closed_by_peer(second.sock, 2)
    takeover = connect("QorvaneAdmin")
    assert closed_by_peer(takeover, 3)
    assert closed_by_peer(events.sock, 3)
    assert closed_by_peer(console.sock, 3)
    fresh, fresh_console = Events(), Console()
    assert not closed_by_peer(fresh.sock, 0.5)
    assert fresh_console.ask(11) == 0
    for s in (events, console, second, fresh, fresh_console):
        s.close()


@pytest.mark.parametrize("payload", [
    pytest.param(message(11, declared=0), id="length 0"),
    pytest.param(message(11, declared=2 ** 31 - 1), id="length 2^31-1"),
    pytest.param(message(11, declared=-2 ** 31), id="length 2^31 as int32"),
    pytest.param(message(99, declared=5000) + message(11), id="unknown command ignored"),
    pytest.param(message(1) + message(21) + message(11), id="codes outside 2-20 ignored"),
    pytest.param(message(10, field("alice", 257), declared=3) + message(11)[:0], id="short declared length"),
])
def test_length_field_is_not_trusted_and_unknown_codes_are_skipped(engine, payload):
    console = Console()
    console.sock.sendall(payload)
    assert struct.unpack("<i", console.sock.recv(4))[0] == 0
    assert console.ask(12) == 0
    console.close()


def test_stalled_broken_and_crowding_peers_leave_nothing_behind(engine):
    pid = engine.proc.pid
    console = Console()
    console.ask(11)
    before = engine_resources(pid)

    silent = connect("QorvaneC2S")  # connects and sends nothing: may stay, harms no one
    half = connect("QorvaneC2S")
    half.sendall(message(10, field("alice", 257))[:100])
    quitter = connect("QorvaneC2S")
    quitter.sendall(message(13) * 50)
    quitter.close()  # gone before the replies
    assert closed_by_peer(half, 10), "half a message is dropped after its time limit"
    assert console.ask(11) == 0

    crowd = []
    for _ in range(100):
        s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        s.setblocking(False)
        try:
            s.connect(path("QorvaneAdmin"))
        except (BlockingIOError, ConnectionRefusedError, OSError):
            pass
        crowd.append(s)
    for s in crowd:
        s.setblocking(True)
        try:
            assert closed_by_peer(s, 5)
        except OSError:
            pass  # refused at connect: the backlog was full
        s.close()
    assert closed_by_peer(console.sock, 3), "the take-over dropped the console"
    assert closed_by_peer(silent, 3)
    client, server, target = hold_connection_through(engine.port("http"))  # the proxy keeps serving
    for s in (client, server, target):
        s.close()
    console.close()
    half.close()
    silent.close()
    fresh = Console()
    fresh.ask(11)
    assert wait_until(lambda: engine_resources(pid) == before, 5), (engine_resources(pid), before)
    fresh.close()


@pytest.fixture
def other_user():
    name = "qvtest%d" % os.getpid()
    subprocess.run(["useradd", "--no-create-home", "--shell", "/usr/sbin/nologin", name], check=True)
    try:
        yield name
    finally:
        subprocess.run(["userdel", name], check=False)


@pytest.fixture
def console_group(other_user):
    group = "qvgrp%d" % os.getpid()
    subprocess.run(["groupadd", group], check=True)
    try:
        subprocess.run(["usermod", "-aG", group, other_user], check=True)
        yield group, other_user
    finally:
        subprocess.run(["gpasswd", "-d", other_user, group], check=False, capture_output=True)
        subprocess.run(["groupdel", group], check=False)


ASK_SESSION_COUNT = (
    "import socket, struct, sys\n"
    "s = socket.socket(socket.AF_UNIX); s.settimeout(5); s.connect(sys.argv[1] + '/QorvaneC2S')\n"
    "s.sendall(struct.pack('<ii', 11, 0)); print(struct.unpack('<i', s.recv(4))[0])\n")


def test_members_of_the_console_group_may_use_the_channel(qorvane, console_group):
    group, member = console_group
    engine = qorvane(services=("http",), settings={"System": {"ConsoleGroup": group}})
    directory = os.environ["QORVANE_RUNTIME_DIR"]
    info = os.stat(directory)
    assert (info.st_mode & 0o777, info.st_gid) == (0o750, grp.getgrnam(group).gr_gid)
    assert os.stat(path("QorvaneC2S")).st_mode & 0o777 == 0o660
    result = subprocess.run(["runuser", "-u", member, "--", "/usr/bin/python3", "-c", ASK_SESSION_COUNT,
                             directory], capture_output=True, text=True, timeout=30)
    assert result.stdout.strip() == "0", result.stderr


def test_a_peer_of_another_user_is_closed_at_once(engine, other_user):
    directory = os.environ["QORVANE_RUNTIME_DIR"]
    # The directory and socket modes are the first guard; opened here so the credential check
    # behind them is what the other user meets.
    os.chmod(directory, 0o755)
    for name in ("QorvaneC2S", "QorvaneS2C", "QorvaneAdmin"):
        os.chmod(path(name), 0o777)
    script = (
        "import socket, struct, sys\n"
        "answers = []\n"
        "for name in ('QorvaneC2S', 'QorvaneS2C', 'QorvaneAdmin'):\n"
        "    s = socket.socket(socket.AF_UNIX); s.settimeout(5); s.connect(sys.argv[1] + '/' + name)\n"
        "    try:\n"
        "        s.sendall(struct.pack('<ii', 11, 0)); answers.append(s.recv(4))\n"
        "    except OSError:\n"
        "        answers.append(b'')\n"
        "print(answers)\n")
    events = Events()
    result = subprocess.run(["runuser", "-u", other_user, "--", "/usr/bin/python3", "-c", script, directory],
                            capture_output=True, text=True, timeout=30)
    assert result.stdout.strip() == "[b'', b'', b'']", result.stderr
    assert not closed_by_peer(events.sock, 0.5), "the refused take-over did not drop the console"
    assert "refused" in engine.stderr_text()
    events.close()


def test_a_console_that_vanishes_instead_of_answering_does_not_hold_the_engine(engine):
    events, console = Events(), Console()
    console.ask(11)
    holder = socket.socket()
    holder.bind(("0.0.0.0", 0))
    holder.listen(1)
    try:
        ini = os.path.join(engine.home, "Qorvane.ini")
        with open(ini) as f:
            text = f.read()
        with open(ini, "w") as f:
            f.write(text.replace("StartSocks=0", "StartSocks=1").replace(
                f"SOCKS={engine.port('socks')}", f"SOCKS={holder.getsockname()[1]}"))
        console.send(6)
        console.send(4)
        command, _ = events.next()
        assert command == 14
        events.close()  # gone without the answer
        begin = time.monotonic()
        assert console.ask(11) == 0
        assert time.monotonic() - begin < 3
        assert Events() is not None and Console().ask(12) == 0, "a new console can attach"
    finally:
        holder.close()
        console.close()
