"""POP3 proxy: real clients (poplib, curl, fetchmail) through the proxy to dovecot, the login-line
rules against a scripted server, block-list tagging with a local block-list DNS server, and STLS on
the server leg with a certificate authority made by the test."""

import os
import poplib
import shutil
import socket
import subprocess
import tempfile
import threading
import time

import pytest

from mail_peers import BlockListDns, Dovecot, TestCa
from qorvane_fixture import Account, wait_until

LISTED = (b"Received: from mx.public.example (mx.public.example [203.0.113.7])\r\n"
          b"Received: from relay.sender.example ([198.51.100.20])\r\n"
          b"Received: from pc ([192.0.2.99])\r\n"
          b"From: sender@example.net\r\nSubject: Meeting\r\n\r\nBuy now.\r\n")
CLEAN = (b"Received: from mx.example ([192.0.2.1])\r\nReceived: from lan ([10.1.2.3])\r\n"
         b"Subject: Lunch\r\nFrom: friend@example.org\r\n\r\nSee you.\r\n")
NO_SUBJECT = b"Received: from mx.example ([203.0.113.7])\r\nFrom: x@example.org\r\n\r\nNo subject here.\r\n"
PRIVATE = (b"Received: from a ([10.1.2.3])\r\nReceived: from b ([127.0.0.1])\r\nReceived: from c ([172.20.0.1])\r\n"
           b"Received: from d ([192.168.1.1])\r\nReceived: from e ([172.32.0.1])\r\nReceived: from f ([8.8.8.8])\r\n"
           b"Subject: Inside\r\n\r\nbody\r\n")
HEADERS_ONLY = b"Received: from mx.example ([203.0.113.7])\r\nFrom: x@example.org\r\n"
BIG = b"Subject: Big\r\n\r\n" + b"".join(b"line %05d of a longer message body\r\n" % i for i in range(3000))
MESSAGES = [LISTED, CLEAN, NO_SUBJECT, PRIVATE, HEADERS_ONLY, BIG]
ZONES = {f"RBLZone{i}": f"z{i}.test" for i in range(1, 10)}


@pytest.fixture(scope="module")
def dovecot():
    server = Dovecot({"alice": "secret"}, {"alice": MESSAGES})
    yield server
    server.stop()


def login(proxy, server_port, user="alice", password="secret"):
    client = poplib.POP3("127.0.0.1", proxy.port("pop3"), timeout=15)
    client.user(f"{user}#127.0.0.1:{server_port}")
    client.pass_(password)
    return client


def retrieve(client, number):
    return b"\r\n".join(client.retr(number)[1]) + b"\r\n"


def direct(port, numbers):
    client = poplib.POP3("127.0.0.1", port, timeout=15)
    client.user("alice")
    client.pass_("secret")
    try:
        return [retrieve(client, n) for n in numbers]
    finally:
        client.quit()


def test_poplib_session_is_relayed_unchanged_and_logged(qorvane, dovecot):
    proxy = qorvane(services=("pop3",))
    client = poplib.POP3("127.0.0.1", proxy.port("pop3"), timeout=15)
    assert client.getwelcome() == b"+OK Qorvane 6.6 POP3 Service Ready"
    client.user(f"alice#127.0.0.1:{dovecot.port}")
    client.pass_("secret")
    assert client.stat()[0] == len(MESSAGES)
    through = [retrieve(client, n) for n in range(1, len(MESSAGES) + 1)]
    client.quit()
    assert through == direct(dovecot.port, range(1, len(MESSAGES) + 1))
    assert b"X-Qorvane-AntiSpamRBL" not in b"".join(through)
    line = proxy.wait_log("POP3 Connect")
    assert line.endswith(f"127.0.0.1 Unknown POP3 Connect Host:127.0.0.1:{dovecot.port}-User:alice"), line

    # The server's own refusal reaches the client.
    with pytest.raises(poplib.error_proto, match="Authentication failed"):
        login(proxy, dovecot.port, password="wrong")


def test_curl_and_fetchmail_fetch_through_the_proxy(qorvane, dovecot, tmp_path):
    proxy = qorvane(services=("pop3",))
    url = f"pop3://alice%23127.0.0.1%3A{dovecot.port}:secret@127.0.0.1:{proxy.port('pop3')}/2"
    fetched = subprocess.run(["curl", "-sS", "--max-time", "20", url], capture_output=True, timeout=30)
    assert fetched.returncode == 0, fetched.stderr
    assert fetched.stdout == CLEAN

    mbox = tmp_path / "mbox"
    rc = tmp_path / "fetchmailrc"
    rc.write_text(f'poll 127.0.0.1 with proto POP3 port {proxy.port("pop3")}\n'
                  f'  user "alice#127.0.0.1:{dovecot.port}" there with password "secret" is "root" here\n'
                  f'  options keep fetchall sslproto \'\' mda "/bin/cat >> {mbox}"\n')
    rc.chmod(0o600)
    env = dict(os.environ, HOME=str(tmp_path), FETCHMAILHOME=str(tmp_path))
    run = subprocess.run(["fetchmail", "-f", str(rc), "--nosyslog", "--nodetach", "-s"], env=env,
                         capture_output=True, timeout=60)
    assert run.returncode == 0, run.stdout + run.stderr
    got = mbox.read_bytes().replace(b"\r\n", b"\n")
    for message in (LISTED, CLEAN, BIG):
        assert message.replace(b"\r\n", b"\n") in got


class ScriptedPop3:
    """A POP3 server that sends greeting, records the lines it gets and answers each with +OK;
    with answering=False it records without answering until release()."""

    def __init__(self, greeting=b"+OK scripted\r\n", answering=True):
        self.greeting = greeting
        self.answering = answering
        self.lines = []
        self._sock = socket.socket()
        self._sock.bind(("127.0.0.1", 0))
        self._sock.listen(8)
        self._sock.settimeout(0.2)
        self.port = self._sock.getsockname()[1]
        self._running = True
        self._thread = threading.Thread(target=self._serve, daemon=True)
        self._thread.start()

    def _serve(self):
        while self._running:
            try:
                conn, _ = self._sock.accept()
            except OSError:
                continue
            with conn:
                conn.settimeout(0.2)
                try:
                    conn.sendall(self.greeting)
                    data = b""
                    unanswered = 0
                    while self._running:
                        try:
                            chunk = conn.recv(65536)
                        except socket.timeout:
                            chunk = None
                        if chunk == b"":
                            break
                        data += chunk or b""
                        while b"\n" in data:
                            line, data = data.split(b"\n", 1)
                            self.lines.append(line + b"\n")
                            unanswered += 1
                        if self.answering and unanswered:
                            conn.sendall(b"+OK\r\n" * unanswered)
                            unanswered = 0
                except OSError:
                    pass

    def release(self):
        self.answering = True

    def stop(self):
        self._running = False
        self._sock.close()
        self._thread.join(timeout=5)


def converse(port, lines, limit=5.0):
    """Sends each line after reading what the proxy has to say; returns everything received."""
    received = b""
    with socket.create_connection(("127.0.0.1", port), timeout=limit) as s:
        received += s.recv(4096)
        for line in lines:
            s.sendall(line)
            try:
                chunk = s.recv(4096)
            except (socket.timeout, ConnectionResetError):
                chunk = b""
            received += chunk
            if not chunk:
                break
        s.settimeout(1)
        try:
            while chunk := s.recv(4096):
                received += chunk
        except (socket.timeout, ConnectionResetError):
            pass
    return received


GREETING = b"+OK Qorvane 6.6 POP3 Service Ready\r\n"


@pytest.mark.parametrize("name, lines, reply, sent", [
    ("capa_then_user", [b"CAPA\r\n", b"USER alice#HOST\r\n"], GREETING + b"-ERR bad command\r\n+OK\r\n",
     b"USER alice\r\n"),
    ("two_bad_commands_close", [b"CAPA\r\n", b"STAT\r\n"], GREETING + b"-ERR bad command\r\n", None),
    ("no_hash_closes", [b"USER alice\r\n"], GREETING, None),
    ("double_hash_at_start_closes", [b"USER ##alice#HOST\r\n"], GREETING, None),
    ("second_hash_splits", [b"user a#b#HOST\r\n"], GREETING + b"+OK\r\n", b"USER a#b\r\n"),
    ("double_hash_cuts", [b"USER alice#HOST##ignored#x\r\n"], GREETING + b"+OK\r\n", b"USER alice\r\n"),
    ("bad_host_closes", [b"USER alice#bad host:1\r\n"], GREETING, None),
    ("overlong_line_closes", [b"USER alice#" + b"h" * 5000 + b"\r\n"], GREETING, None),
])
def test_login_line_rules(qorvane, name, lines, reply, sent):
    server = ScriptedPop3()
    try:
        proxy = qorvane(services=("pop3",), settings={"Mail": {"ServerTLS": "0"}})
        host = f"127.0.0.1:{server.port}".encode()
        got = converse(proxy.port("pop3"), [line.replace(b"HOST", host) for line in lines])
        assert got == reply
        assert server.lines == ([sent] if sent else [])
    finally:
        server.stop()


def test_overlong_user_line_is_refused_whole(qorvane):
    # The first 4094 octets of the line form a valid login; the rest must not become a command.
    server = ScriptedPop3()
    try:
        proxy = qorvane(services=("pop3",), settings={"Mail": {"ServerTLS": "0"}})
        host = f"#127.0.0.1:{server.port}".encode()
        line = b"USER " + b"a" * (4094 - 5 - len(host)) + host + b"DELE 1\r\n"
        assert converse(proxy.port("pop3"), [line]) == GREETING
        assert server.lines == []
    finally:
        server.stop()


def test_server_without_ok_greeting_is_left_at_once(qorvane):
    server = ScriptedPop3(greeting=b"-ERR go away\r\n")
    try:
        proxy = qorvane(services=("pop3",))
        got = converse(proxy.port("pop3"), [f"USER alice#127.0.0.1:{server.port}\r\n".encode()])
        assert got == GREETING
        assert server.lines == []
    finally:
        server.stop()


def test_with_spam_checking_a_client_far_ahead_of_the_answers_waits_for_them(qorvane):
    # The checking relay keeps a note per command still to be answered; a server that reads
    # but does not answer must not let a client's stream of commands grow it without end.
    server = ScriptedPop3(answering=False)
    try:
        proxy = qorvane(services=("pop3",), settings={"Mail": {"ServerTLS": "0", "AntiSpamRBL": "1"}})
        commands = 5000
        with socket.create_connection(("127.0.0.1", proxy.port("pop3")), timeout=15) as s:
            assert s.recv(4096) == GREETING
            s.sendall(f"USER alice#127.0.0.1:{server.port}\r\n".encode() + b"NOOP\r\n" * commands)
            assert wait_until(lambda: len(server.lines) >= 1000)
            time.sleep(1)
            held = len(server.lines)
            assert held < commands, "every command went on unanswered"
            # Once the answers come, the rest follows and every answer reaches the client.
            server.release()
            answers = b""
            while answers.count(b"+OK\r\n") < commands + 1:
                chunk = s.recv(65536)
                assert chunk, answers[-100:]
                answers += chunk
        assert len(server.lines) == commands + 1
    finally:
        server.stop()


def test_refused_client_gets_no_greeting(qorvane):
    proxy = qorvane(services=("pop3",), accounts=[Account("elsewhere", ip=("10.9.9.9", "10.9.9.9"))])
    with socket.create_connection(("127.0.0.1", proxy.port("pop3")), timeout=5) as s:
        data = s.recv(4096)
    assert not data.startswith(b"+OK")


def test_switch_off_leaves_mail_ports_closed(qorvane):
    proxy = qorvane(services=("http",))
    for name in ("pop3", "smtp"):
        with pytest.raises(OSError):
            socket.create_connection(("127.0.0.1", proxy.port(name)), timeout=2).close()


@pytest.fixture
def block_list(cleanup):
    dns = BlockListDns(listed=[("203.0.113.7", "z2.test", "Listed by the test list")],
                       answers={"20.100.51.198.z1.test": ("127.0.1.2", "outside the listing range")})
    cleanup(dns.stop)
    return dns


def test_listed_relay_is_tagged(qorvane, dovecot, block_list):
    proxy = qorvane(services=("pop3",), settings={"Mail": dict(ZONES, AntiSpamRBL="1", RBLServer=block_list.address())})
    client = login(proxy, dovecot.port)
    listed, clean, no_subject, private, headers_only, big = (retrieve(client, n) for n in range(1, 7))
    # The session goes on normally after every kind of message.
    assert client.stat()[0] == len(MESSAGES)
    client.quit()

    assert listed == LISTED.replace(
        b"Subject: Meeting\r\n",
        b"Subject: [SPAM]Meeting\r\nX-Qorvane-AntiSpamRBL: 203.0.113.7 z2.test: Listed by the test list\r\n")
    assert clean == CLEAN.replace(b"Subject: Lunch\r\n", b"Subject: Lunch\r\nX-Qorvane-AntiSpamRBL: OK\r\n")
    assert private == PRIVATE.replace(b"Subject: Inside\r\n", b"Subject: Inside\r\nX-Qorvane-AntiSpamRBL: OK\r\n")
    assert no_subject == NO_SUBJECT
    assert headers_only == HEADERS_ONLY
    assert big == BIG.replace(b"Subject: Big\r\n", b"Subject: Big\r\nX-Qorvane-AntiSpamRBL: OK\r\n")

    asked = [name for name, kind in block_list.queries if kind == "A"]
    # The first relay is listed in the second zone; the sender's own host is never looked up.
    assert asked[:2] == ["7.113.0.203.z1.test", "7.113.0.203.z2.test"]
    assert not any(name.startswith("99.2.0.192.") or name.startswith("8.8.8.8.") for name in asked)
    looked_up = {".".join(reversed(name.split(".")[:4])) for name in asked}
    assert looked_up == {"203.0.113.7", "192.0.2.1", "172.32.0.1"}
    assert ("7.113.0.203.z2.test", "TXT") in block_list.queries


def test_check_that_cannot_decide_delivers_unchanged(qorvane, dovecot):
    # Nothing listens where the settings send the look-ups.
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as unused:
        unused.bind(("127.0.0.1", 0))
        port = unused.getsockname()[1]
    proxy = qorvane(services=("pop3",),
                    settings={"Mail": dict(ZONES, AntiSpamRBL="1", RBLServer=f"127.0.0.1:{port}")})
    client = login(proxy, dovecot.port)
    with pytest.raises(poplib.error_proto):
        client.retr(99)
    assert retrieve(client, 1) == LISTED.replace(b"Subject: Meeting\r\n",
                                                 b"Subject: Meeting\r\nX-Qorvane-AntiSpamRBL: OK\r\n")
    client.quit()


@pytest.fixture(scope="module")
def tls_dovecot():
    directory = tempfile.mkdtemp(prefix="qorvane-ca-")
    ca = TestCa(directory)
    other = TestCa(directory, "other")
    server = Dovecot({"alice": "secret"}, {"alice": [LISTED, CLEAN, BIG]}, tls=ca)
    yield server, ca, other
    server.stop()
    shutil.rmtree(directory, ignore_errors=True)


@pytest.mark.parametrize("checking", ["0", "1"])
def test_stls_secures_the_server_leg(qorvane, tls_dovecot, block_list, checking):
    server, ca, _ = tls_dovecot
    settings = dict(ZONES, ServerTLS="2", TLSCAFile=ca.ca, AntiSpamRBL=checking, RBLServer=block_list.address())
    proxy = qorvane(services=("pop3",), settings={"Mail": settings})
    logins_before = server.log().count("Login: user=<alice>")
    client = login(proxy, server.port)
    listed, clean, big = (retrieve(client, n) for n in (1, 2, 3))
    client.quit()
    if checking == "1":
        assert b"Subject: [SPAM]Meeting\r\nX-Qorvane-AntiSpamRBL: 203.0.113.7 z2.test" in listed
        assert big == BIG.replace(b"Subject: Big\r\n", b"Subject: Big\r\nX-Qorvane-AntiSpamRBL: OK\r\n")
    else:
        assert (listed, clean, big) == (LISTED, CLEAN, BIG)
    logins = [line for line in server.log().splitlines() if "Login: user=<alice>" in line][logins_before:]
    assert len(logins) == 1 and "TLS" in logins[0]


@pytest.mark.parametrize("mode, trusted, works", [
    ("2", "other", False),  # certificate from an authority that is not trusted
    ("1", "other", False),  # offered TLS that fails is never replaced by a plain login
    ("0", "other", True),   # never: the plain login of the server
])
def test_stls_modes(qorvane, tls_dovecot, mode, trusted, works):
    server, ca, other = tls_dovecot
    proxy = qorvane(services=("pop3",), settings={"Mail": {"ServerTLS": mode, "TLSCAFile": other.ca}})
    if works:
        client = login(proxy, server.port)
        assert retrieve(client, 2) == CLEAN
        client.quit()
    else:
        with pytest.raises((poplib.error_proto, OSError)):
            login(proxy, server.port)


def test_required_tls_refuses_a_plain_server(qorvane, dovecot):
    proxy = qorvane(services=("pop3",), settings={"Mail": {"ServerTLS": "2"}})
    with pytest.raises((poplib.error_proto, OSError)):
        login(proxy, dovecot.port)


LONG = (b"Received: from mx.example ([203.0.113.7])\r\nX-Long: " + b"a" * 6000 + b"\r\n"
        b"Subject: " + b"s" * 5000 + b"\r\n\r\n" + b"b" * 9000 + b"\r\nSubject: not a header\r\n")


def test_lines_longer_than_the_buffer_pass_unchanged(qorvane, block_list, cleanup):
    server = Dovecot({"alice": "secret"}, {"alice": [LONG]})
    cleanup(server.stop)
    proxy = qorvane(services=("pop3",), settings={"Mail": dict(ZONES, AntiSpamRBL="1", RBLServer=block_list.address())})
    url = f"pop3://alice%23127.0.0.1%3A{server.port}:secret@127.0.0.1:{proxy.port('pop3')}/1"
    fetched = subprocess.run(["curl", "-sS", "--max-time", "20", url], capture_output=True, timeout=30)
    assert fetched.returncode == 0, fetched.stderr
    subject_end = LONG.index(b"\r\n\r\n") + 2
    tagged = (LONG[:LONG.index(b"Subject: ")] + b"Subject: [SPAM]" + b"s" * 5000 + b"\r\n" +
              b"X-Qorvane-AntiSpamRBL: 203.0.113.7 z2.test: Listed by the test list\r\n" + LONG[subject_end:])
    assert fetched.stdout == tagged


def test_silent_block_list_server_does_not_hold_the_mail(qorvane, dovecot):
    # A DNS server that takes the queries and never answers.
    silent = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    silent.bind(("127.0.0.1", 0))
    try:
        proxy = qorvane(services=("pop3",), settings={
            "Mail": dict(ZONES, AntiSpamRBL="1", RBLServer="127.0.0.1:%d" % silent.getsockname()[1])})
        client = login(proxy, dovecot.port)
        client.sock.settimeout(60)
        assert retrieve(client, 2) == CLEAN.replace(b"Subject: Lunch\r\n",
                                                    b"Subject: Lunch\r\nX-Qorvane-AntiSpamRBL: OK\r\n")
        client.quit()
    finally:
        silent.close()


def test_pipelined_commands_are_tagged_per_message(qorvane, dovecot, block_list):
    proxy = qorvane(services=("pop3",), settings={"Mail": dict(ZONES, AntiSpamRBL="1", RBLServer=block_list.address())})
    with socket.create_connection(("127.0.0.1", proxy.port("pop3")), timeout=15) as s:
        reader = s.makefile("rb")
        assert reader.readline() == GREETING
        s.sendall(f"USER alice#127.0.0.1:{dovecot.port}\r\nPASS secret\r\n".encode())
        assert reader.readline().startswith(b"+OK")
        assert reader.readline().startswith(b"+OK")
        # Every command in one write: the answers arrive back to back.
        s.sendall(b"RETR 9\r\nRETR 2\r\nLIST\r\nRETR 1\r\nQUIT\r\n")
        data = b""
        while chunk := s.recv(65536):
            data += chunk
    answers = data.split(b"\r\n.\r\n")
    error, status, message = answers[0].split(b"\r\n", 2)
    assert error.startswith(b"-ERR") and status.startswith(b"+OK")
    assert message == CLEAN.replace(
        b"Subject: Lunch\r\n", b"Subject: Lunch\r\nX-Qorvane-AntiSpamRBL: OK\r\n").rstrip(b"\r\n")
    assert b"X-Qorvane" not in answers[1]
    assert answers[2].split(b"\r\n", 1)[1] == LISTED.replace(
        b"Subject: Meeting\r\n",
        b"Subject: [SPAM]Meeting\r\nX-Qorvane-AntiSpamRBL: 203.0.113.7 z2.test: Listed by the test list\r\n"
    ).rstrip(b"\r\n")
    assert answers[3].startswith(b"+OK")


@pytest.mark.parametrize("checking", ["0", "1"])
def test_open_session_ends_with_the_service(qorvane, dovecot, block_list, checking):
    proxy = qorvane(services=("pop3",), settings={"Mail": dict(ZONES, AntiSpamRBL=checking,
                                                               RBLServer=block_list.address())})
    client = login(proxy, dovecot.port)
    client.stat()
    # The session stays open; the program must still stop by itself, promptly.
    assert proxy.stop() == 0
    with pytest.raises((poplib.error_proto, OSError, EOFError)):
        client.stat()
