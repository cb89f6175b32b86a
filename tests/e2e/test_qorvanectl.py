"""qorvanectl against qorvane -service: what it prints (plain and --json) and its exit codes."""

import datetime
import json
import os
import signal
import socket
import subprocess
import threading
import time

import pytest

from channel_client import closed_by_peer
from qorvane_fixture import Account, HttpOrigin, listens, wait_until
from test_channel import hold_connection_through, other_user  # noqa: F401 (fixture)

CTL = os.path.join(os.environ.get("QORVANE_BIN_DIR", ""), "qorvanectl")


def ctl(*args, timeout=20):
    return subprocess.run([CTL, *args], capture_output=True, text=True, timeout=timeout)


@pytest.fixture
def engine(qorvane):
    return qorvane(services=("http",), accounts=[Account("alice")])


def test_status_lists_services_users_and_sessions(engine):
    # The fixture's readiness probe may still hold its session for a moment.
    assert wait_until(lambda: json.loads(ctl("--json", "status").stdout)["sessions"] == 0)
    client, server, target = hold_connection_through(engine.port("http"))
    try:
        plain = ctl("status")
        assert plain.returncode == 0, plain.stderr
        assert f"HTTP          port {engine.port('http')} running" in plain.stdout
        assert "Sessions: 1\nOn-line users: 1" in plain.stdout
        report = json.loads(ctl("--json", "status").stdout)
        assert report["runtime_dir"] == os.environ["QORVANE_RUNTIME_DIR"]
        assert {"name": "HTTP", "port": engine.port("http"), "running": True} in report["services"]
        assert (report["sessions"], report["online_users"]) == (1, 1)
        listed = ctl("sessions")
        assert listed.stdout.splitlines()[1].split() == ["127.0.0.1", "1", "alice"]
        assert json.loads(ctl("sessions", "--json").stdout) == [
            {"address": "127.0.0.1", "sessions": 1, "user": "alice"}]
        # kill ends the client's connections; a second kill finds none.
        killed = ctl("--json", "kill", "127.0.0.1")
        assert json.loads(killed.stdout) == {"address": "127.0.0.1", "killed": 1}
        assert closed_by_peer(client, 3)
        assert wait_until(lambda: json.loads(ctl("--json", "status").stdout)["sessions"] == 0)
        again = ctl("kill", "127.0.0.1")
        assert again.returncode == 1 and "no connection from 127.0.0.1" in again.stderr
    finally:
        client.close()
        server.close()
        target.close()


def test_stop_start_and_reload(engine):
    port = engine.port("http")
    assert ctl("stop").returncode == 0
    assert not listens(port)
    assert ctl("--json", "start").stdout.strip() == '{"command":"start","done":true}'
    assert listens(port)
    accinfo = os.path.join(engine.home, "AccInfo.ini")
    with open(accinfo) as f:
        text = f.read()
    with open(accinfo, "w") as f:
        f.write(text.replace("UserName=alice", "UserName=bob"))
    assert ctl("reload").returncode == 0
    client, server, target = hold_connection_through(port)
    try:
        assert json.loads(ctl("--json", "sessions").stdout)[0]["user"] == "bob"
    finally:
        for s in (client, server, target):
            s.close()


def test_log_follows_request_lines_and_yields_to_take_over(engine):
    follower = subprocess.Popen([CTL, "--json", "log", "-f"], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                text=True)
    try:
        # Once attached (it checks for a moment that the engine keeps it), it holds the
        # console's place: a second follower is turned away.
        time.sleep(1)
        assert follower.poll() is None, follower.stderr.read()
        assert ctl("log", "-f", timeout=5).returncode == 5
        for s in hold_connection_through(engine.port("http")):
            s.close()
        record = json.loads(follower.stdout.readline())
        assert record["type"] == "log" and "127.0.0.1 alice HTTPS CONNECT" in record["line"]
        # A console that takes over ends the follower with "channel failed".
        newcomer = subprocess.Popen([CTL, "log", "-f", "--take-over"], stdout=subprocess.PIPE,
                                    stderr=subprocess.PIPE, text=True)
        try:
            assert follower.wait(timeout=5) == 4
            time.sleep(0.5)
            assert newcomer.poll() is None
            newcomer.send_signal(signal.SIGINT)
            assert newcomer.wait(timeout=5) == 0
        finally:
            newcomer.kill()
            newcomer.wait()
    finally:
        follower.kill()
        follower.wait()


@pytest.mark.parametrize("args, status, text", [
    ([], 2, "usage"),
    (["frobnicate"], 2, "usage"),
    (["log"], 2, "-f"),
    (["kill"], 2, "arguments"),
    (["kill", "not-an-address"], 2, "not an IPv4 address"),
    (["status"], 3, "no engine is running"),
    (["--runtime-dir", "/nonexistent", "status"], 3, "no engine answers"),
])
def test_errors_have_their_own_exit_codes(args, status, text):
    result = ctl(*args)
    assert result.returncode == status, result.stderr
    assert text in result.stderr


def test_engine_that_refuses_the_user_gives_exit_code_four():
    # The engine closes a connection it refuses; ctl reports the channel failure, not success.
    # Stand in for a foreign engine: a listener that accepts and closes at once.
    directory = os.environ["QORVANE_RUNTIME_DIR"] + "/fake"
    os.mkdir(directory, 0o700)
    listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    listener.bind(directory + "/QorvaneC2S")
    listener.listen(8)
    listener.settimeout(5)

    def refuse():
        conn, _ = listener.accept()
        conn.close()

    t = threading.Thread(target=refuse)
    t.start()
    result = ctl("--runtime-dir", directory, "status")
    t.join()
    listener.close()
    assert result.returncode == 4, result.stderr
    assert "did not answer" in result.stderr


def test_a_user_without_access_is_told_so(engine, other_user):
    os.chmod(os.environ["QORVANE_RUNTIME_DIR"], 0o711)  # the sockets themselves stay 0600
    result = subprocess.run(["runuser", "-u", other_user, "--", CTL, "status"], capture_output=True, text=True,
                            timeout=30, env=dict(os.environ))
    assert result.returncode == 4, result.stderr
    assert "denied" in result.stderr


def test_message_and_traffic_reach_the_engine(qorvane, cleanup):
    origin = HttpOrigin()
    cleanup(origin.stop)
    engine = qorvane(services=("http",), accounts=[Account("alice")])
    proxy = f"http://127.0.0.1:{engine.port('http')}"

    def fetch(path):
        return subprocess.run(["curl", "-s", "--max-time", "20", "-x", proxy, origin.url(path)],
                              capture_output=True, timeout=30).stdout.decode(errors="replace")

    sent = ctl("--json", "message", "127.0.0.1", "Back", "at", "<b>noon</b>")
    assert sent.returncode == 0, sent.stderr
    assert sent.stdout.strip() == '{"command":"message","done":true}'
    page = fetch("/first")
    assert "Back at &lt;b&gt;noon&lt;/b&gt;" in page and "<b>" not in page
    assert "Origin Page" in fetch("/second")
    assert ctl("message", "127.0.0.1").returncode == 2
    assert ctl("message", "a\tb", "text").returncode == 2

    path = os.path.join(engine.home, "Log", "data%s.txt" % datetime.date.today().strftime("%Y%m%d"))
    if os.path.exists(path):
        os.remove(path)
    assert ctl("traffic").returncode == 0
    with open(path, "rb") as f:
        assert f.read().startswith(b"username\treceived(byte)\tsent(byte)\r\n")
