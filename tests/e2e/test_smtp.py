"""SMTP relay: smtplib's two-step AUTH LOGIN and swaks through the proxy to aiosmtpd, the proxy's
own command phase, the login rules against scripted servers, and STARTTLS on the server leg."""

import base64
import shutil
import socket
import subprocess
import tempfile
import threading

import pytest

from mail_peers import SmtpServer, TestCa

MESSAGE = (b"From: bob@example.org\r\nTo: carol@example.net\r\nSubject: Report\r\n\r\n"
           b"First line.\r\n.A line that starts with a dot\r\n\xc3\xa9t\xc3\xa9 in 8 bits\r\n\r\nLast.\r\n")
HOST_NAME = socket.gethostname() or "Qorvane"


def b64(text):
    return base64.b64encode(text.encode()) + b"\r\n"


@pytest.fixture
def smtp_server(cleanup):
    server = SmtpServer({"bob": "pw"})
    cleanup(server.stop)
    return server


def send_with_smtplib(port, user, password, message=MESSAGE):
    import smtplib

    client = smtplib.SMTP("127.0.0.1", port, timeout=15)
    try:
        code, text = client.ehlo()
        assert (code, text) == (250, f"{HOST_NAME}\nAUTH LOGIN".encode())
        client.user, client.password = user, password
        assert client.auth("LOGIN", client.auth_login, initial_response_ok=False)[0] == 235
        client.sendmail("bob@example.org", ["carol@example.net"], message)
    finally:
        client.quit()


def test_smtplib_login_passes_through_and_message_arrives_unchanged(qorvane, smtp_server):
    proxy = qorvane(services=("smtp",))
    send_with_smtplib(proxy.port("smtp"), f"bob#127.0.0.1:{smtp_server.port}", "pw")
    assert smtp_server.logins == [("LOGIN", "bob")]
    assert smtp_server.messages == [("bob@example.org", ["carol@example.net"], MESSAGE)]
    line = proxy.wait_log("SMTP Connect")
    assert line.endswith(f"127.0.0.1 Unknown SMTP Connect Host:127.0.0.1:{smtp_server.port}-User:bob "), repr(line)


def swaks(port, user, password, *extra):
    return subprocess.run(["swaks", "--server", f"127.0.0.1:{port}", "--auth", "LOGIN", "--auth-user", user,
                           "--auth-password", password, "--from", "bob@example.org", "--to", "carol@example.net",
                           "--timeout", "15", *extra], capture_output=True, timeout=60)


def test_swaks_sends_and_the_servers_refusal_reaches_the_client(qorvane, smtp_server):
    proxy = qorvane(services=("smtp",))
    user = f"bob#127.0.0.1:{smtp_server.port}"
    sent = swaks(proxy.port("smtp"), user, "pw", "--header", "Subject: via swaks")
    assert sent.returncode == 0, sent.stdout.decode()
    assert len(smtp_server.messages) == 1 and b"Subject: via swaks" in smtp_server.messages[0][2]

    refused = swaks(proxy.port("smtp"), user, "wrong")
    assert refused.returncode != 0
    assert b"<** 535 5.7.8 Authentication credentials invalid" in refused.stdout
    assert b"ESMTP authentication failed" not in refused.stdout
    assert len(smtp_server.messages) == 1


def talk(port, lines, limit=5.0):
    """Sends the lines one by one, each after the proxy's answer to the one before; returns the
    answers joined, ending when the proxy closes."""
    received = b""
    with socket.create_connection(("127.0.0.1", port), timeout=limit) as s:
        received += s.recv(4096)
        for line in lines:
            try:
                s.sendall(line)
                chunk = s.recv(4096)
            except (socket.timeout, ConnectionResetError, BrokenPipeError):
                chunk = b""
            if not chunk:
                break
            received += chunk
        s.settimeout(1)
        try:
            while chunk := s.recv(4096):
                received += chunk
        except (socket.timeout, ConnectionResetError):
            pass
    return received


GREETING = b"220 Qorvane 6.6 SMTP Service Ready\r\n"
EHLO = f"250-{HOST_NAME}\r\n250 AUTH LOGIN\r\n".encode()


@pytest.mark.parametrize("name, lines, answers", [
    ("helo_first_then_ehlo", [b"HELO me\r\n", b"EHLO me\r\n"], [b"501 command argument is not acceptable\r\n", EHLO]),
    ("auth_before_ehlo", [b"AUTH LOGIN\r\n"], [b"503 command out of order\r\n"]),
    ("second_ehlo", [b"EHLO a\r\n", b"EHLO b\r\n"], [EHLO, b"503 command out of order\r\n"]),
    ("rset_noop_order", [b"RSET\r\n", b"NOOP\r\n", b"EHLO a\r\n", b"RSET\r\n", b"noop\r\n"],
     [b"503 command out of order\r\n"] * 2 + [EHLO, b"250 OK\r\n", b"250 OK\r\n"]),
    ("no_mail_before_login", [b"MAIL FROM:<a@b>\r\n", b"RCPT TO:<c@d>\r\n", b"DATA\r\n", b"STARTTLS\r\n"],
     [b"501 command argument is not acceptable\r\n"] * 4),
    ("quit", [b"QUIT\r\n", b"NOOP\r\n"], [b"221 SMTP SERVICE CLOSED\r\n"]),
    ("user_without_hash", [b"EHLO a\r\n", b"AUTH LOGIN\r\n", b64("bob"), b64("pw"), b"NOOP\r\n"],
     [EHLO, b"334 VXNlcm5hbWU6\r\n", b"334 UGFzc3dvcmQ6\r\n", b"535 authentication failed\r\n"]),
    ("undecodable_user", [b"EHLO a\r\n", b"AUTH LOGIN\r\n", b"Ym9i*\r\n", b64("pw")],
     [EHLO, b"334 VXNlcm5hbWU6\r\n", b"334 UGFzc3dvcmQ6\r\n", b"535 authentication failed\r\n"]),
    ("overlong_user", [b"EHLO a\r\n", b"AUTH LOGIN\r\n", b"QUFB" * 1024 + b"\r\n", b64("pw")],
     [EHLO, b"334 VXNlcm5hbWU6\r\n", b"334 UGFzc3dvcmQ6\r\n", b"535 authentication failed\r\n"]),
    ("account_with_line_break", [b"EHLO a\r\n", b"AUTH LOGIN\r\n", b64("bob\r\nX#127.0.0.1"), b64("pw")],
     [EHLO, b"334 VXNlcm5hbWU6\r\n", b"334 UGFzc3dvcmQ6\r\n", b"535 authentication failed\r\n"]),
])
def test_command_phase(qorvane, name, lines, answers):
    proxy = qorvane(services=("smtp",))
    assert talk(proxy.port("smtp"), lines) == GREETING + b"".join(answers)


def login_lines(user, password="pw"):
    return [b"EHLO a\r\n", b"AUTH LOGIN\r\n", b64(user), b64(password)]


PROMPTS = [GREETING, EHLO, b"334 VXNlcm5hbWU6\r\n", b"334 UGFzc3dvcmQ6\r\n"]


def test_double_hash_prefix_is_dropped(qorvane, smtp_server):
    proxy = qorvane(services=("smtp",))
    got = talk(proxy.port("smtp"), login_lines(f"junk#x##bob#127.0.0.1:{smtp_server.port}"))
    assert got == b"".join(PROMPTS) + b"235 2.7.0 Authentication successful\r\n"
    assert smtp_server.logins == [("LOGIN", "bob")]


def test_server_asking_otherwise_gets_the_password_first(qorvane, cleanup):
    # aiosmtpd's own first prompt is "User Name", not "Username": the password goes first.
    server = SmtpServer({"bob": "pw"}, own_prompts=True)
    cleanup(server.stop)
    proxy = qorvane(services=("smtp",))
    got = talk(proxy.port("smtp"), login_lines(f"bob#127.0.0.1:{server.port}"))
    assert got == b"".join(PROMPTS) + b"535 5.7.8 Authentication credentials invalid\r\n"
    assert server.logins == [("LOGIN", "pw")]


def test_empty_account_greets_with_helo_and_answers_itself(qorvane, cleanup):
    server = SmtpServer({}, auth_required=False)
    cleanup(server.stop)
    proxy = qorvane(services=("smtp",))
    import smtplib

    client = smtplib.SMTP("127.0.0.1", proxy.port("smtp"), timeout=15)
    client.ehlo()
    client.user, client.password = f"#127.0.0.1:{server.port}", "ignored"
    assert client.auth("LOGIN", client.auth_login, initial_response_ok=False) == (235, b"OK")
    client.sendmail("bob@example.org", ["carol@example.net"], MESSAGE)
    client.quit()
    assert server.messages == [("bob@example.org", ["carol@example.net"], MESSAGE)]
    assert server.logins == []
    line = proxy.wait_log("SMTP Connect")
    assert line.endswith(f"SMTP Connect Host:127.0.0.1:{server.port} "), repr(line)


class ScriptedSmtp:
    """Answers each line it receives from a script of replies (after its greeting); records the
    lines."""

    def __init__(self, greeting, replies):
        self.lines = []
        self._sock = socket.socket()
        self._sock.bind(("127.0.0.1", 0))
        self._sock.listen(4)
        self.port = self._sock.getsockname()[1]
        self._thread = threading.Thread(target=self._serve, args=(greeting, list(replies)), daemon=True)
        self._thread.start()

    def _serve(self, greeting, replies):
        try:
            conn, _ = self._sock.accept()
        except OSError:
            return
        with conn:
            conn.settimeout(5)
            try:
                conn.sendall(greeting)
                data = b""
                while replies:
                    chunk = conn.recv(4096)
                    if not chunk:
                        return
                    data += chunk
                    while b"\n" in data and replies:
                        line, data = data.split(b"\n", 1)
                        self.lines.append(line + b"\n")
                        conn.sendall(replies.pop(0))
                conn.recv(4096)
            except OSError:
                pass

    def stop(self):
        self._sock.close()
        self._thread.join(timeout=6)


@pytest.mark.parametrize("name, greeting, replies, answer, sent", [
    ("bare_code_lines", b"220\r\n", [b"250\r\n", b"334 VXNlcm5hbWU6\r\n", b"334\r\n", b"235 welcome\r\n"],
     b"235 welcome\r\n", [f"EHLO {HOST_NAME}\r\n".encode(), b"AUTH LOGIN\r\n", b64("bob"), b64("pw")]),
    ("multi_line_greeting", b"220-one\r\n220 two\r\n", [b"250-x\r\n250 y\r\n", b"334 VXNlcm5hbWU6\r\n",
     b"334 UGFzc3dvcmQ6\r\n", b"235 ok\r\n"], b"235 ok\r\n", None),
    ("refusing_greeting", b"554 not here\r\n", [], b"535 ESMTP authentication failed\r\n", []),
    ("no_auth_at_server", b"220 x\r\n", [b"250 x\r\n", b"504 no such mechanism\r\n"],
     b"535 ESMTP authentication failed\r\n", None),
])
def test_login_at_scripted_server(qorvane, name, greeting, replies, answer, sent):
    server = ScriptedSmtp(greeting, replies)
    try:
        proxy = qorvane(services=("smtp",), settings={"Mail": {"ServerTLS": "0"}})
        got = talk(proxy.port("smtp"), login_lines(f"bob#127.0.0.1:{server.port}"))
        assert got == b"".join(PROMPTS) + answer
        if sent is not None:
            assert server.lines == sent
    finally:
        server.stop()


def test_unreachable_server_fails_the_login(qorvane):
    with socket.socket() as unused:
        unused.bind(("127.0.0.1", 0))
        port = unused.getsockname()[1]
    proxy = qorvane(services=("smtp",))
    got = talk(proxy.port("smtp"), login_lines(f"bob#127.0.0.1:{port}"))
    assert got == b"".join(PROMPTS) + b"535 ESMTP authentication failed\r\n"


@pytest.fixture(scope="module")
def authorities():
    directory = tempfile.mkdtemp(prefix="qorvane-ca-")
    yield TestCa(directory), TestCa(directory, "other")
    shutil.rmtree(directory, ignore_errors=True)


@pytest.mark.parametrize("mode, trusted, delivered", [
    ("2", "ca", True),
    ("1", "ca", True),
    ("2", "other", False),
    ("1", "other", False),
])
def test_starttls_on_the_server_leg(qorvane, cleanup, authorities, mode, trusted, delivered):
    ca, other = authorities
    server = SmtpServer({"bob": "pw"}, tls=ca)
    cleanup(server.stop)
    cafile = ca.ca if trusted == "ca" else other.ca
    proxy = qorvane(services=("smtp",), settings={"Mail": {"ServerTLS": mode, "TLSCAFile": cafile}})
    if delivered:
        send_with_smtplib(proxy.port("smtp"), f"bob#127.0.0.1:{server.port}", "pw")
        assert server.messages == [("bob@example.org", ["carol@example.net"], MESSAGE)]
        assert server.secured == [True]
    else:
        got = talk(proxy.port("smtp"), login_lines(f"bob#127.0.0.1:{server.port}"))
        assert got == b"".join(PROMPTS) + b"535 ESMTP authentication failed\r\n"
        assert server.logins == []


def test_required_tls_refuses_a_plain_server_and_never_skips_it(qorvane, smtp_server):
    proxy = qorvane(services=("smtp",), settings={"Mail": {"ServerTLS": "2"}})
    got = talk(proxy.port("smtp"), login_lines(f"bob#127.0.0.1:{smtp_server.port}"))
    assert got == b"".join(PROMPTS) + b"535 ESMTP authentication failed\r\n"
    assert smtp_server.logins == []


def test_refused_client_gets_no_greeting(qorvane):
    from qorvane_fixture import Account

    proxy = qorvane(services=("smtp",), accounts=[Account("elsewhere", ip=("10.9.9.9", "10.9.9.9"))])
    with socket.create_connection(("127.0.0.1", proxy.port("smtp")), timeout=5) as s:
        assert not s.recv(4096).startswith(b"220")


def test_relayed_session_ends_with_the_service(qorvane, smtp_server):
    proxy = qorvane(services=("smtp",))
    with socket.create_connection(("127.0.0.1", proxy.port("smtp")), timeout=10) as s:
        s.recv(4096)
        for line in login_lines(f"bob#127.0.0.1:{smtp_server.port}"):
            s.sendall(line)
            assert s.recv(4096)
        assert proxy.stop() == 0


def test_plain_text_sent_with_the_starttls_answer_is_refused(qorvane):
    # Whatever follows the 220 before the handshake could have been put there by anyone on the way.
    server = ScriptedSmtp(b"220 x\r\n", [b"250-x\r\n250 STARTTLS\r\n", b"220 go ahead\r\n250 injected\r\n"])
    try:
        proxy = qorvane(services=("smtp",))
        got = talk(proxy.port("smtp"), login_lines(f"bob#127.0.0.1:{server.port}"))
        assert got == b"".join(PROMPTS) + b"535 ESMTP authentication failed\r\n"
        assert server.lines == [f"EHLO {HOST_NAME}\r\n".encode(), b"STARTTLS\r\n"]
        assert "ahead of its TLS handshake" in proxy.stderr_text()
    finally:
        server.stop()
