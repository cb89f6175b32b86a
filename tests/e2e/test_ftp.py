"""FTP proxy: ftplib and curl log in as user@site through the proxy to pyftpdlib and vsftpd, in
passive and active mode, and move files of a few MiB byte for byte both ways; several transfers on
one session; EPSV/EPRT refused so that curl falls back; the request log and the data-only traffic
counters. A scripted server shows exactly what the proxy sends: the login split, the greeting rules,
PORT and PASV rewriting with their address checks (bounce refused, third parties closed), 227 replies
in other wordings, and the failure paths (bad PORT numbers, a 227 without numbers, an endless
greeting, an overlong USER line, the passive wait ending with the control connection, the idle
time-out and the service stop)."""

import ftplib
import io
import os
import re
import shutil
import socket
import subprocess
import tempfile
import threading
import time

import pytest

from qorvane_fixture import Account, ProcessPeer, free_port, wait_port, wait_until

TIMEOUT = 10
MIB = 1024 * 1024
PYTHON = "/usr/bin/python3"  # Debian's, which has pyftpdlib


# --- real servers -----------------------------------------------------------------------------

def start_server(argv_for_port, attempts=3):
    """Starts a server on a free port: (peer, port). A port taken between choosing and binding it
    (other programs pick ports too) makes the server exit; then another port is tried."""
    for _ in range(attempts):
        port = free_port()
        peer = ProcessPeer(argv_for_port(port))
        if wait_port(port, proc=peer.proc):
            return peer, port
        peer.stop()
    raise AssertionError("the server did not start:\n" + peer.output())


class PyFtpd:
    """pyftpdlib serving a temporary directory to user dave (password pw), writable."""

    def __init__(self):
        self.root = tempfile.mkdtemp(prefix="qorvane-pyftpd-")
        self.user, self.password = "dave", "pw"
        self.peer, self.port = start_server(lambda port: [
            PYTHON, "-m", "pyftpdlib", "-i", "127.0.0.1", "-p", str(port), "-d", self.root, "-w", "-u", self.user,
            "-P", self.password])
        self.upload_dir = self.root
        self.upload_path = ""

    def stop(self):
        self.peer.stop()
        shutil.rmtree(self.root, ignore_errors=True)


class Vsftpd:
    """vsftpd in the foreground with anonymous downloads from its root and uploads to incoming/."""

    def __init__(self):
        if shutil.which("vsftpd") is None:
            pytest.skip("vsftpd is not installed (scripts/install-deps.sh test)")
        self.base = tempfile.mkdtemp(prefix="qorvane-vsftpd-")
        self.root = os.path.join(self.base, "root")
        empty = os.path.join(self.base, "empty")
        os.makedirs(os.path.join(self.root, "incoming"))
        os.makedirs(empty)
        for path in (self.base, self.root, empty):
            os.chmod(path, 0o755)
        shutil.chown(os.path.join(self.root, "incoming"), user="ftp")
        self.user, self.password = "anonymous", "guest"
        config = os.path.join(self.base, "vsftpd.conf")

        def argv(port):
            with open(config, "w") as f:
                f.write("\n".join([
                    "listen=YES", "listen_ipv6=NO", "listen_address=127.0.0.1", f"listen_port={port}",
                    "background=NO", "seccomp_sandbox=NO", "connect_from_port_20=NO", f"secure_chroot_dir={empty}",
                    "anonymous_enable=YES", f"anon_root={self.root}", "no_anon_password=YES", "write_enable=YES",
                    "anon_upload_enable=YES", "anon_umask=022", "local_enable=NO", "xferlog_enable=NO",
                    "ftp_username=ftp", ""]))
            return ["vsftpd", config]

        self.peer, self.port = start_server(argv)
        self.upload_dir = os.path.join(self.root, "incoming")
        self.upload_path = "incoming/"

    def stop(self):
        self.peer.stop()
        shutil.rmtree(self.base, ignore_errors=True)


SERVERS = {"pyftpdlib": PyFtpd, "vsftpd": Vsftpd}


def put_file(server, name, size):
    data = os.urandom(size)
    path = os.path.join(server.root, name)
    with open(path, "wb") as f:
        f.write(data)
    os.chmod(path, 0o644)
    return data


def read_file(path):
    with open(path, "rb") as f:
        return f.read()


def login_name(server, user=None):
    return f"{user or server.user}@127.0.0.1:{server.port}"


def proxy_ftp(proxy, pasv=True):
    f = ftplib.FTP()
    f.connect("127.0.0.1", proxy.port("ftp"), timeout=TIMEOUT)
    f.set_pasv(pasv)
    return f


def retrieve(f, name):
    out = io.BytesIO()
    f.retrbinary(f"RETR {name}", out.write)
    return out.getvalue()


@pytest.fixture(params=sorted(SERVERS))
def server(request, cleanup):
    peer = SERVERS[request.param]()
    cleanup(peer.stop)
    return peer


@pytest.mark.parametrize("pasv", [True, False], ids=["pasv", "port"])
def test_ftplib_moves_files_byte_for_byte_with_several_transfers_per_session(qorvane, server, pasv):
    proxy = qorvane(services=("ftp",))
    down = put_file(server, "down.bin", 4 * MIB + 17)
    up = os.urandom(3 * MIB + 5)

    f = proxy_ftp(proxy, pasv)
    assert f.getwelcome().startswith("220-Qorvane FTP Service")
    assert f.login(login_name(server), server.password).startswith("230")
    assert retrieve(f, "down.bin") == down
    f.storbinary(f"STOR {server.upload_path}up.bin", io.BytesIO(up))
    assert "down.bin" in " ".join(f.nlst())
    assert retrieve(f, "down.bin") == down  # a fourth transfer on the same session
    f.quit()
    assert read_file(os.path.join(server.upload_dir, "up.bin")) == up
    assert proxy.wait_log(f"FTP CONNECT {server.user}@127.0.0.1")


@pytest.mark.parametrize("pasv", [True, False], ids=["pasv", "port"])
def test_a_data_connection_cut_by_the_client_ends_only_its_transfer(qorvane, cleanup, pasv):
    server = PyFtpd()
    cleanup(server.stop)
    put_file(server, "big.bin", 64 * MIB)
    small = put_file(server, "small.bin", 100000)
    proxy = qorvane(services=("ftp",))
    f = proxy_ftp(proxy, pasv)
    f.login(login_name(server), server.password)
    f.voidcmd("TYPE I")
    data = f.transfercmd("RETR big.bin")
    assert data.recv(65536)
    data.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, b"\1\0\0\0\0\0\0\0")  # reset, not close
    data.close()
    try:
        reply = f.getresp()
    except ftplib.error_temp as error:  # 426: the server saw the transfer cut
        reply = str(error)
    assert reply[:3] in ("226", "426"), reply
    assert retrieve(f, "small.bin") == small  # the session goes on
    f.quit()


@pytest.mark.parametrize("pasv", [True, False], ids=["pasv", "port"])
def test_an_urgent_octet_on_the_data_connection_is_relayed_in_place(qorvane, cleanup, pasv):
    server = PyFtpd()
    cleanup(server.stop)
    proxy = qorvane(services=("ftp",))
    f = proxy_ftp(proxy, pasv)
    f.login(login_name(server), server.password)
    f.voidcmd("TYPE I")
    data = f.transfercmd("STOR urgent.bin")
    data.sendall(b"abc")
    time.sleep(0.2)
    data.send(b"x", socket.MSG_OOB)
    time.sleep(0.2)
    data.sendall(b"def")
    data.close()
    assert f.voidresp().startswith("226")
    assert read_file(os.path.join(server.upload_dir, "urgent.bin")) == b"abcxdef"
    f.quit()


@pytest.mark.parametrize("active", [False, True], ids=["plain", "port"])
def test_curl_downloads_and_uploads_after_its_extended_commands_are_refused(qorvane, server, active, tmp_path):
    proxy = qorvane(services=("ftp",))
    down = put_file(server, "c.bin", 3 * MIB + 1)
    upload = tmp_path / "up.bin"
    upload.write_bytes(os.urandom(2 * MIB + 3))
    # curl splits its user at the first colon: the site's ":port" is written encoded.
    user = login_name(server).replace("@", "%40").replace(":", "%3A")
    base = f"ftp://{user}:{server.password}@127.0.0.1:{proxy.port('ftp')}/"
    mode = ["-P", "-"] if active else []

    got = subprocess.run(["curl", "-sS", "-v", "--max-time", "60", *mode, base + "c.bin"], capture_output=True,
                         timeout=90)
    assert got.returncode == 0, got.stderr.decode(errors="replace")
    assert got.stdout == down
    trace = got.stderr.decode(errors="replace")
    assert "< 502 Command not implemented." in trace  # EPSV or EPRT, then PASV or PORT
    assert ("> PORT " if active else "> PASV") in trace

    sent = subprocess.run(["curl", "-sS", "--max-time", "60", *mode, "-T", str(upload),
                           base + server.upload_path + "curl-up.bin"], capture_output=True, timeout=90)
    assert sent.returncode == 0, sent.stderr.decode(errors="replace")
    assert read_file(os.path.join(server.upload_dir, "curl-up.bin")) == upload.read_bytes()


def test_with_the_debug_capture_on_transfers_stay_whole(qorvane, cleanup):
    # The capture must see the octets, so the relay copies them through its own buffer.
    server = PyFtpd()
    cleanup(server.stop)
    down = put_file(server, "down.bin", 1 * MIB + 3)
    up = os.urandom(MIB + 7)
    proxy = qorvane(services=("ftp",), settings={"System": {"BugTrace": "1"}})
    for pasv in (True, False):
        f = proxy_ftp(proxy, pasv)
        f.login(login_name(server), server.password)
        assert retrieve(f, "down.bin") == down
        f.storbinary("STOR up.bin", io.BytesIO(up))
        f.quit()
        assert read_file(os.path.join(server.root, "up.bin")) == up
    assert os.path.getsize(os.path.join(proxy.home, "Log", "log.dat")) > 0


@pytest.mark.skipif(shutil.which("microsocks") is None, reason="microsocks is not installed")
def test_control_and_passive_data_go_through_the_others_route(qorvane, cleanup):
    server = PyFtpd()
    cleanup(server.stop)
    down = put_file(server, "down.bin", MIB + 1)
    upstream_port = free_port()
    # microsocks leaves from 127.0.0.3: the server sees every connection come from there.
    upstream = ProcessPeer(["microsocks", "-i", "127.0.0.1", "-p", str(upstream_port), "-b", "127.0.0.3"])
    cleanup(upstream.stop)
    assert wait_port(upstream_port)
    route = {"CascadingOTHERS": "1", "OTHERSProxyAddr": "127.0.0.1", "OTHERSPort": str(upstream_port),
             "OTHERSProtocol": "SOCKS5"}
    proxy = qorvane(services=("ftp",), settings={"CascadingProxy": route})
    f = proxy_ftp(proxy)
    f.login(login_name(server), server.password)
    assert retrieve(f, "down.bin") == down
    f.storbinary("STOR up.bin", io.BytesIO(down))
    f.quit()
    assert read_file(os.path.join(server.root, "up.bin")) == down
    assert "127.0.0.3" in server.peer.output()


def traffic_of(proxy, name):
    """(received, sent) of an account in today's traffic file, or None before it is written."""
    path = os.path.join(proxy.home, "Log", time.strftime("data%Y%m%d.txt"))
    try:
        text = read_file(path).decode()
    except OSError:
        return None
    for line in text.split("\r\n")[1:]:
        fields = line.split("\t")
        if len(fields) == 3 and fields[0] == name:
            return int(fields[1]), int(fields[2])
    return None


def test_only_data_octets_are_counted_as_traffic(qorvane, cleanup, tmp_path):
    server = PyFtpd()
    cleanup(server.stop)
    down = put_file(server, "down.bin", 2 * MIB + 11)
    one = put_file(server, "one.bin", 1)
    # Today's traffic file exists already, so that its first write is not a new day's, which
    # would start the counters again from 0.
    (tmp_path / "Log").mkdir()
    (tmp_path / "Log" / time.strftime("data%Y%m%d.txt")).write_bytes(
        b"username\treceived(byte)\tsent(byte)\r\nalice\t0\t0\r\n")
    proxy = qorvane(services=("ftp",), accounts=[Account("alice")], home=str(tmp_path),
                    settings={"Log": {"SaveUserData": "1", "SaveUserDataInterval": "0"}})
    f = proxy_ftp(proxy)
    f.login(login_name(server), server.password)
    assert retrieve(f, "down.bin") == down
    f.storbinary("STOR up.bin", io.BytesIO(b"u" * 300001))
    # The traffic file is written when a block arrives, before that block is counted: a last
    # transfer of one octet writes the counters of the two transfers before it.
    time.sleep(0.05)
    assert retrieve(f, "one.bin") == one
    f.quit()
    assert wait_until(lambda: traffic_of(proxy, "alice"), 5) == (len(down), 300001)
    assert proxy.wait_log("127.0.0.1 alice FTP CONNECT dave@127.0.0.1")


# --- a scripted server ------------------------------------------------------------------------

class ScriptedFtp:
    """An FTP server on 127.0.0.1 whose greeting and passive reply a test chooses. It records every
    command line, answers USER/PASS/TYPE, serves RETR of `content` over the data connection that PORT
    or PASV set up, and records from where its data connections came."""

    def __init__(self, greeting=b"220 scripted ready\r\n", pasv_reply="227 Entering Passive Mode ({}).",
                 pasv_address="127,0,0,1", content=b"scripted content\n"):
        self.greeting = greeting
        self.pasv_reply = pasv_reply
        self.pasv_address = pasv_address
        self.content = content
        self.commands = []
        self.closed = threading.Event()
        self._sock = socket.socket()
        self._sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self._sock.bind(("127.0.0.1", 0))
        self._sock.listen(4)
        self._sock.settimeout(0.2)
        self.port = self._sock.getsockname()[1]
        self._running = True
        self._thread = threading.Thread(target=self._accept, daemon=True)
        self._thread.start()

    def _accept(self):
        while self._running:
            try:
                conn, _ = self._sock.accept()
            except OSError:
                continue
            threading.Thread(target=self._serve, args=(conn,), daemon=True).start()

    def _send_greeting(self, conn):
        if callable(self.greeting):
            self.greeting(conn)
        else:
            conn.sendall(self.greeting)

    def _serve(self, conn):
        conn.settimeout(TIMEOUT)
        passive = target = None
        try:
            self._send_greeting(conn)
            for raw in conn.makefile("rb"):
                line = raw.decode("latin-1").rstrip("\r\n")
                self.commands.append(line)
                verb = line.split(" ")[0].upper()
                if verb == "USER":
                    conn.sendall(b"331 Password please.\r\n")
                elif verb == "PASS":
                    conn.sendall(b"230 Logged in.\r\n")
                elif verb == "PASV":
                    passive = socket.create_server(("127.0.0.1", 0))
                    port = passive.getsockname()[1]
                    numbers = "%s,%d,%d" % (self.pasv_address, port // 256, port % 256)
                    conn.sendall((self.pasv_reply.format(numbers) + "\r\n").encode())
                elif verb == "PORT":
                    n = [int(x) for x in line[5:].split(",")]
                    target = ("%d.%d.%d.%d" % tuple(n[:4]), n[4] * 256 + n[5])
                    conn.sendall(b"200 PORT ok.\r\n")
                elif verb == "RETR":
                    conn.sendall(b"150 Opening data connection.\r\n")
                    if passive is not None:
                        passive.settimeout(TIMEOUT)
                        data, _ = passive.accept()
                        passive.close()
                        passive = None
                    else:
                        data = socket.create_connection(target, timeout=TIMEOUT)
                    with data:
                        data.sendall(self.content)
                    conn.sendall(b"226 Done.\r\n")
                elif verb == "QUIT":
                    conn.sendall(b"221 Bye.\r\n")
                    break
                else:
                    conn.sendall(b"200 OK.\r\n")
        except OSError:
            pass
        finally:
            conn.close()
            self.closed.set()

    def stop(self):
        self._running = False
        self._sock.close()
        self._thread.join(timeout=2)


@pytest.fixture
def scripted(cleanup):
    servers = []

    def make(**options):
        server = ScriptedFtp(**options)
        servers.append(server)
        cleanup(server.stop)
        return server

    return make


class Client:
    """A raw control connection to the proxy, reading replies line by line."""

    def __init__(self, port, source="127.0.0.1"):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=TIMEOUT, source_address=(source, 0))
        self.file = self.sock.makefile("rb")

    def line(self):
        return self.file.readline().decode("latin-1")

    def greeting(self):
        lines = [self.line()]
        while lines[-1].startswith("220-"):
            lines.append(self.line())
        return lines

    def send(self, text):
        self.sock.sendall(text.encode("latin-1") + b"\r\n")

    def ask(self, text):
        self.send(text)
        return self.line()

    def closed(self, limit=TIMEOUT):
        """True when the proxy closes the connection (after anything still in flight)."""
        self.sock.settimeout(limit)
        try:
            while self.file.readline():
                pass
            return True
        except (socket.timeout, TimeoutError):
            return False
        except OSError:
            return True

    def close(self):
        self.file.close()
        self.sock.close()


def login(proxy, server, user="bob"):
    client = Client(proxy.port("ftp"))
    client.greeting()
    assert client.ask(f"USER {user}@127.0.0.1:{server.port}").startswith("331")
    assert client.ask("PASS secret").startswith("230")
    return client


def test_login_split_and_greeting_rules(qorvane, scripted):
    proxy = qorvane(services=("ftp",))
    server = scripted(greeting=b"220-Welcome\r\n220-to the scripted server\r\n220 ready\r\n")
    client = Client(proxy.port("ftp"))
    assert client.greeting() == ["220-Qorvane FTP Service\r\n", "220-you need to input userid@site as login name.\r\n",
                                 "220 Example: user anonymous@ftp.gnu.org\r\n"]
    # Lower-case command word; the split is at the last "@"; the server's greeting stays away.
    assert client.ask(f"user a@b@127.0.0.1:{server.port}") == "331 Password please.\r\n"
    assert server.commands == ["USER a@b"]
    client.close()
    assert proxy.wait_log("FTP CONNECT a@b@127.0.0.1")

    refusing = scripted(greeting=b"421 Too many users.\r\n")
    client = Client(proxy.port("ftp"))
    client.greeting()
    client.send(f"USER bob@127.0.0.1:{refusing.port}")
    assert client.closed()
    assert refusing.commands == []

    for first in ("PASS secret", "USER nobody-at-all", "USER bob@bad host", "USER bob@127.0.0.1:99999"):
        client = Client(proxy.port("ftp"))
        client.greeting()
        client.send(first)
        assert client.closed(), first


def test_an_account_without_the_ftp_service_is_refused_before_the_greeting(qorvane):
    proxy = qorvane(services=("ftp",), accounts=[Account("carol", service_mask=254 - 32)])
    with socket.create_connection(("127.0.0.1", proxy.port("ftp")), timeout=TIMEOUT) as s:
        received = b""
        while chunk := s.recv(4096):
            received += chunk
    assert received.startswith(b"<pre>\r\n") and b"The required service is disabled" in received
    assert b"220" not in received


def test_endless_greeting_and_overlong_user_line_end_only_their_connection(qorvane, scripted):
    proxy = qorvane(services=("ftp",))

    def flood(conn):
        while True:
            conn.sendall(b"220-and more\r\n" * 100)

    endless = scripted(greeting=flood)
    client = Client(proxy.port("ftp"))
    client.greeting()
    client.send(f"USER bob@127.0.0.1:{endless.port}")
    assert client.closed()
    assert endless.closed.wait(TIMEOUT)

    client = Client(proxy.port("ftp"))
    client.greeting()
    client.sock.sendall(b"USER " + b"u" * 4088 + b"\r\n")  # 4095 octets before the line end, no "@"
    assert client.closed()

    server = scripted()
    client = login(proxy, server)  # the service goes on serving
    client.close()


def test_port_is_rewritten_and_only_the_clients_own_address_is_accepted(qorvane, scripted):
    proxy = qorvane(services=("ftp",))
    server = scripted(content=os.urandom(200000))
    client = login(proxy, server)

    for bad in ("PORT 10,1,2,3,4,5", "PORT 127,0,0,2,4,5", "PORT 127,0,0,1,300,1", "PORT 127,0,0,1,4",
                "PORT 127,0,0,1,0,0"):
        assert client.ask(bad) == "500 Illegal PORT command.\r\n", bad
    assert not any(c.startswith("PORT") for c in server.commands)

    listener = socket.create_server(("127.0.0.1", 0))
    listener.settimeout(TIMEOUT)
    port = listener.getsockname()[1]
    assert client.ask("PORT 127,0,0,1,%d,%d" % (port // 256, port % 256)) == "200 PORT ok.\r\n"
    sent = server.commands[-1]
    match = re.fullmatch(r"PORT 127,0,0,1,(\d+),(\d+)", sent)
    assert match, sent
    proxy_port = int(match.group(1)) * 256 + int(match.group(2))
    assert proxy_port != port  # the server is sent to the proxy, never to the client

    # Someone else reaching the proxy's listener first is closed; the server's connection is served.
    intruder = socket.create_connection(("127.0.0.1", proxy_port), timeout=TIMEOUT, source_address=("127.0.0.2", 0))
    assert intruder.recv(10) == b""
    intruder.close()
    client.send("RETR file")
    assert client.line().startswith("150")
    data, _ = listener.accept()
    with data:
        received = b""
        while chunk := data.recv(65536):
            received += chunk
    assert received == server.content
    assert client.line().startswith("226")
    listener.close()
    client.close()


def connect_passive(reply, source="127.0.0.1"):
    numbers = [int(n) for n in re.search(r"\((\d+(?:,\d+){5})\)", reply).group(1).split(",")]
    return socket.create_connection(("127.0.0.1", numbers[4] * 256 + numbers[5]), timeout=TIMEOUT,
                                    source_address=(source, 0))


def read_all(sock):
    received = b""
    while chunk := sock.recv(65536):
        received += chunk
    return received


@pytest.mark.parametrize("wording, address", [
    ("227 Entering Passive Mode ({}).", "127,0,0,1"),
    ("227 entering passive mode ({})", "127,0,0,1"),
    ("227 Passive port: {}", "127,0,0,1"),
    # Another host in the reply: the proxy still connects to the server it reached.
    ("227 Entering Passive Mode ({}).", "192,0,2,1"),
])
def test_pasv_answered_by_the_proxy_and_asked_of_the_server_after_the_client_connects(qorvane, scripted,
                                                                                       wording, address):
    proxy = qorvane(services=("ftp",))
    server = scripted(pasv_reply=wording, pasv_address=address, content=os.urandom(300000))
    client = login(proxy, server)
    for extended in ("EPSV", "EPRT |1|127.0.0.1|5000|"):
        assert client.ask(extended) == "502 Command not implemented.\r\n"

    for transfer in range(2):
        reply = client.ask("PASV")
        assert reply.startswith("227 Entering Passive Mode (127,0,0,1,"), reply
        # A connection from another address is closed; the proxy waits on for the client's own.
        intruder = connect_passive(reply, source="127.0.0.2")
        assert intruder.recv(10) == b""
        intruder.close()
        time.sleep(0.3)
        assert "PASV" not in server.commands[2 + transfer:]
        data = connect_passive(reply)
        assert wait_until(lambda: server.commands.count("PASV") == transfer + 1, 5)
        client.send("RETR file")
        assert client.line().startswith("150")
        assert read_all(data) == server.content
        data.close()
        assert client.line().startswith("226")
    assert not any(c.startswith(("EPSV", "EPRT")) for c in server.commands)
    client.close()


def test_a_227_reply_without_numbers_ends_the_session(qorvane, scripted):
    proxy = qorvane(services=("ftp",))
    server = scripted(pasv_reply="227 Entering Passive Mode")
    client = login(proxy, server)
    data = connect_passive(client.ask("PASV"))
    assert client.closed()
    data.close()
    assert server.closed.wait(TIMEOUT)


def test_the_passive_wait_ends_with_the_control_connection_and_the_idle_time_out(qorvane, scripted):
    proxy = qorvane(services=("ftp",), settings={"System": {"SocketIdleTimeout": "0.05"}})
    server = scripted()

    client = login(proxy, server)
    reply = client.ask("PASV")
    client.close()
    # The listener of the abandoned passive reply goes away with the session.
    assert wait_until(lambda: server.closed.is_set(), 5)
    with pytest.raises(OSError):
        connect_passive(reply).recv(1)

    server.closed.clear()
    client = login(proxy, server)
    started = time.monotonic()
    client.ask("PASV")
    assert client.closed(limit=15)  # 3 seconds of idle time-out, polled once a second
    assert 2 < time.monotonic() - started < 12


def test_the_service_stop_ends_a_passive_wait(qorvane, scripted):
    proxy = qorvane(services=("ftp",))
    server = scripted()
    client = login(proxy, server)
    client.ask("PASV")
    started = time.monotonic()
    assert proxy.stop() == 0  # SIGTERM: the program ends by itself
    assert time.monotonic() - started < 5
    assert client.closed()
