"""Shared helpers for the end-to-end tests: the built program in its own program directory, and a
few real peers the tests talk to through it.

Typical use (the `qorvane` fixture comes from conftest.py):

    def test_something(qorvane):
        proxy = qorvane(services=("http",), settings={"System": {"StartSecure": "0"}},
                        accounts=[Account("alice", password="pw", ip=None)])
        port = proxy.port("http")
        ...
        assert any("HTTP GET" in line for line in proxy.log_lines())

`Qorvane` writes Qorvane.ini (every TCP service on a free port of its own, the services the test
does not name switched off, address detection off, loopback counted as the LAN, the request log in
<home>/Log), writes AccInfo.ini when accounts or filters are given, starts `$QORVANE_BIN -service`
with QORVANE_HOME pointing at the temporary program directory, waits until every started service
listens, and on stop sends SIGTERM and checks that the program exited by itself with status 0.
"""

import glob
import os
import re
import signal
import socket
import subprocess
import tempfile
import threading
import time
from dataclasses import dataclass, field

BIN = os.environ.get("QORVANE_BIN", "qorvane")
SOURCE_DIR = os.environ.get(
    "QORVANE_SOURCE_DIR", os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "..")))

# TCP services: name -> (INI section, port key, switch key in [System]). SMTP and POP3 share one
# switch, so naming either one starts both.
TCP_SERVICES = {
    "http": ("Port", "HTTP", "StartHttp"),
    "admin": ("Port", "Admin", "StartAdmin"),
    "ftp": ("Port", "FTP", "StartFTP"),
    "smtp": ("Mail", "PortSMTP", "StartMail"),
    "pop3": ("Mail", "PortPOP3", "StartMail"),
    "news": ("Port", "News", "StartNews"),
    "telnet": ("Port", "Telnet", "StartTelnet"),
    "socks": ("Port", "SOCKS", "StartSocks"),
}
# Services without a port of their own: name -> (switch key, on value, off value).
OTHER_SERVICES = {"dns": ("StartDNS", "1", "-1"), "map": ("StartMap", "1", "0")}


def free_port():
    """A TCP port on 127.0.0.1 that was free a moment ago."""
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def listens(port, host="127.0.0.1"):
    try:
        with socket.create_connection((host, port), timeout=1):
            return True
    except OSError:
        return False


def owns_listener(pid, port):
    """Whether process pid holds the TCP socket listening on port: something else may answer on a
    port that was free a moment ago (another test's server that took it first)."""
    try:
        inodes = set()
        for fd in os.listdir(f"/proc/{pid}/fd"):
            try:
                target = os.readlink(f"/proc/{pid}/fd/{fd}")
            except OSError:
                continue
            if target.startswith("socket:["):
                inodes.add(target[8:-1])
        with open("/proc/net/tcp") as table:
            next(table)
            for line in table:
                fields = line.split()
                if fields[3] == "0A" and int(fields[1].split(":")[1], 16) == port and fields[9] in inodes:
                    return True
    except OSError:
        return False
    return False


def wait_port(port, limit=10.0, proc=None):
    """Waits until something accepts on 127.0.0.1:port; False when proc died or time ran out."""
    end = time.monotonic() + limit
    while time.monotonic() < end:
        if listens(port):
            return True
        if proc is not None and proc.poll() is not None:
            return False
        time.sleep(0.05)
    return False


def wait_until(predicate, limit=10.0, step=0.05):
    """Polls predicate until it returns a true value (which is returned) or time runs out."""
    end = time.monotonic() + limit
    while True:
        value = predicate()
        if value or time.monotonic() >= end:
            return value
        time.sleep(step)


_scramble_constant = None


def scramble(password):
    """The stored form of a password in the INI files: each byte c becomes the three digits of K - c.
    K is read from the program's source so that the tests follow it."""
    global _scramble_constant
    if _scramble_constant is None:
        with open(os.path.join(SOURCE_DIR, "src", "config", "password_scramble.cpp")) as f:
            match = re.search(r"kScrambleConstant\s*=\s*(\d{3})", f.read())
        assert match, "scrambling constant not found"
        _scramble_constant = int(match.group(1))
    return "".join("%03d" % (_scramble_constant - b) for b in password.encode())


@dataclass
class Account:
    """One [UserNNN] section of AccInfo.ini. ip=None turns address identification off; a
    password turns user/password identification on."""
    name: str
    password: str = ""
    ip: object = ("127.0.0.1", "127.0.0.1")
    service_mask: int = 254
    max_conn: int = -1
    bandwidth: int = -1
    web_filter: int = -1
    enable: int = 1
    extra: dict = field(default_factory=dict)

    def keys(self):
        low, high = self.ip if self.ip else ("", "")
        keys = {
            "UserName": self.name, "Password": scramble(self.password), "MACAddress": "",
            "IPAddressLow": low, "IPAddressHigh": high, "ServiceMask": str(self.service_mask),
            "MaxConn": str(self.max_conn), "BandWidth": str(self.bandwidth),
            "WebFilter": str(self.web_filter), "TimeSchedule": "-1",
            "EnableUserPassword": "1" if self.password else "0",
            "EnableIPAddress": "1" if self.ip else "0", "EnableMACAddress": "0",
            "Enable": str(self.enable), "BelongsGroup": "0", "BelongsGroupName": "", "IsGroup": "0",
            "AutoDisable": "0", "DisableDateTime": "2000-01-01 00:00:00",
        }
        keys.update(self.extra)
        return keys


@dataclass
class WebFilter:
    """One [FilterNNN] section: ';'-separated site, URL and content lists. site_model 1 forbids
    the listed sites, 0 permits only them."""
    name: str
    sites: str = ""
    urls: str = ""
    words: str = ""
    site_model: int = 1

    def keys(self):
        return {
            "Name": self.name, "EnableContentFilter": "1" if self.words else "0",
            "EnableSiteFilter": "1" if self.sites else "0", "EnableURLFilter": "1" if self.urls else "0",
            "SiteFilterModel": str(self.site_model), "ContentFilter": self.words,
            "SiteFilter": self.sites, "URLFilter": self.urls,
        }


def write_ini(path, sections):
    """Writes {section: {key: value}} as a profile file with CRLF line ends, mode 0600."""
    fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
    with os.fdopen(fd, "w", newline="") as f:
        for section, keys in sections.items():
            f.write(f"[{section}]\r\n")
            for key, value in keys.items():
                f.write(f"{key}={value}\r\n")


class Qorvane:
    """The program in -service mode in a temporary program directory."""

    def __init__(self, services=("http",), settings=None, accounts=None, filters=None, auth_model=None,
                 home=None):
        self._tmp = None if home else tempfile.TemporaryDirectory(prefix="qorvane-e2e-")
        self.home = home or self._tmp.name
        self.services = set(services)
        self.ports = {name: free_port() for name in TCP_SERVICES}
        self.settings = settings or {}
        self.accounts = accounts
        self.filters = filters
        self.auth_model = auth_model
        self.proc = None
        self._stderr = None

    def port(self, name):
        return self.ports[name]

    def _sections(self):
        log_dir = os.path.join(self.home, "Log")
        sections = {
            "System": {"AutoDetect": "0", "LocalIP": "127.0.0.1", "DisableExternalUser": "0"},
            "Port": {}, "Mail": {}, "Map": {"Count": "0"},
            "Log": {"LogPath": log_dir, "SaveLogs": "1", "NewLogDaily": "1"},
        }
        mail_on = bool(self.services & {"smtp", "pop3"})
        for name, (section, key, switch) in TCP_SERVICES.items():
            on = mail_on if switch == "StartMail" else name in self.services
            sections["System"][switch] = "1" if on else "0"
            sections[section][key] = str(self.ports[name])
        for name, (switch, on, off) in OTHER_SERVICES.items():
            sections["System"][switch] = on if name in self.services else off
        for section, keys in self.settings.items():
            sections.setdefault(section, {}).update(keys)
        return sections

    def _write_accounts(self):
        if self.accounts is None and self.filters is None and self.auth_model is None:
            return
        accounts = self.accounts or []
        filters = self.filters or []
        model = self.auth_model if self.auth_model is not None else (1 if accounts else 0)
        sections = {"System": {"UserCount": str(len(accounts)), "AuthModel": str(model), "AuthType": "0",
                               "WebFilterCount": str(len(filters)), "TimeScheduleCount": "0"}}
        for i, f in enumerate(filters, 1):
            sections["Filter%03d" % i] = f.keys()
        for i, a in enumerate(accounts, 1):
            sections["User%03d" % i if i < 1000 else "User%d" % i] = a.keys()
        write_ini(os.path.join(self.home, "AccInfo.ini"), sections)

    def start(self, limit=10.0, attempts=3):
        for attempt in range(attempts):
            write_ini(os.path.join(self.home, "Qorvane.ini"), self._sections())
            self._write_accounts()
            env = dict(os.environ, QORVANE_HOME=self.home)
            self._stderr = open(os.path.join(self.home, "stderr.txt"), "w+")
            self.proc = subprocess.Popen([BIN, "-service"], env=env, stdout=subprocess.DEVNULL, stderr=self._stderr)
            silent = next((n for n in self.services & set(TCP_SERVICES)
                           if not wait_port(self.ports[n], limit, self.proc)
                           or not wait_until(lambda n=n: owns_listener(self.proc.pid, self.ports[n]), 2)), None)
            if silent is None:
                return self
            text = self.stderr_text()
            self.stop(check=False)
            # A port that was free a moment ago may have been taken since by another test's
            # outgoing connection: then the start is tried again on fresh ports.
            if attempt == attempts - 1:
                raise AssertionError(f"{silent} did not start listening:\n{text}")
            self.ports = {name: free_port() for name in TCP_SERVICES}
        return self

    def stop(self, check=True, limit=10.0):
        """SIGTERM, then wait; with check, the program must have ended by itself with status 0."""
        if self.proc is None:
            return None
        proc, self.proc = self.proc, None
        if proc.poll() is None:
            proc.send_signal(signal.SIGTERM)
        try:
            code = proc.wait(timeout=limit)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()
            code = None
        if self._stderr:
            self._stderr.close()
        if check:
            assert code == 0, f"qorvane ended with {code} after SIGTERM:\n{self.stderr_text()}"
        return code

    def cleanup(self):
        self.stop(check=False)
        if self._tmp:
            self._tmp.cleanup()

    def stderr_text(self):
        try:
            with open(os.path.join(self.home, "stderr.txt"), errors="replace") as f:
                return f.read()
        except OSError:
            return ""

    def log_lines(self):
        """Lines of the request log files (without their count header), oldest file first."""
        lines = []
        for path in sorted(glob.glob(os.path.join(self.home, "Log", "log*.txt"))):
            with open(path, "rb") as f:
                lines += f.read().decode("utf-8", "replace").split("\r\n")[1:]
        return [line for line in lines if line]

    def wait_log(self, text, limit=10.0):
        """The first log line containing text, waiting for it to be written."""
        return wait_until(lambda: next((l for l in self.log_lines() if text in l), None), limit)


class ProcessPeer:
    """A real server started in the foreground, recorded by PID and stopped by it."""

    def __init__(self, argv, cwd=None, log=None, env=None):
        self.log = log or tempfile.NamedTemporaryFile(prefix="qorvane-peer-", suffix=".log", delete=False).name
        self._out = open(self.log, "w")
        self.proc = subprocess.Popen(argv, cwd=cwd, env=env, stdout=self._out, stderr=subprocess.STDOUT,
                                     start_new_session=True)

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(timeout=5)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self._out.close()

    def output(self):
        with open(self.log, errors="replace") as f:
            return f.read()


class TcpRecorder:
    """A tiny TCP server on 127.0.0.1 for tests that must see exactly what the program sends: each
    connection's bytes are recorded; `answer(data)` may return bytes to send back (once per
    connection, when it returns non-empty), `close_after_answer` closes the connection then."""

    def __init__(self, answer=None, close_after_answer=False):
        self.answer = answer
        self.close_after_answer = close_after_answer
        self.connections = []  # bytearrays, one per accepted connection
        self._lock = threading.Lock()
        self._sock = socket.socket()
        self._sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self._sock.bind(("127.0.0.1", 0))
        self._sock.listen(16)
        self._sock.settimeout(0.2)
        self.port = self._sock.getsockname()[1]
        self._running = True
        self._threads = [threading.Thread(target=self._accept, daemon=True)]
        self._threads[0].start()

    def _accept(self):
        while self._running:
            try:
                conn, _ = self._sock.accept()
            except OSError:
                continue
            data = bytearray()
            with self._lock:
                self.connections.append(data)
            t = threading.Thread(target=self._serve, args=(conn, data), daemon=True)
            t.start()
            self._threads.append(t)

    def _serve(self, conn, data):
        conn.settimeout(0.2)
        answered = False
        with conn:
            while self._running:
                try:
                    chunk = conn.recv(65536)
                except socket.timeout:
                    continue
                except OSError:
                    return
                if not chunk:
                    return
                with self._lock:
                    data += chunk
                if self.answer and not answered:
                    reply = self.answer(bytes(data))
                    if reply:
                        answered = True
                        conn.sendall(reply)
                        if self.close_after_answer:
                            return

    def received(self, index=0):
        with self._lock:
            return bytes(self.connections[index]) if index < len(self.connections) else b""

    def stop(self):
        self._running = False
        self._sock.close()
        for t in self._threads:
            t.join(timeout=2)


class HttpOrigin:
    """Python's http.server as an HTTP/1.1 keep-alive origin on 127.0.0.1 that records every
    request: `requests` holds dicts {conn, method, path, lines, headers, body}; `conn` is the
    client port of the connection that carried it, `closed` the set of those connections that
    have ended. `pages` maps a path to (status, {header: value}, body bytes); other paths get a
    small HTML page with a title. Stop it with stop()."""

    def __init__(self, pages=None):
        import http.server

        origin = self
        self.pages = dict(pages or {})
        self.requests = []
        self.closed = set()
        self._lock = threading.Lock()

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *args):
                pass

            def _serve(self):
                length = int(self.headers.get("Content-Length") or 0)
                body = self.rfile.read(length) if length else b""
                if self.headers.get("Transfer-Encoding", "").lower() == "chunked":
                    body = self._read_chunked()
                record = {"conn": self.client_address[1], "method": self.command, "path": self.path,
                          "lines": [self.requestline] + [f"{k}: {v}" for k, v in self.headers.items()],
                          "headers": self.headers, "body": body}
                with origin._lock:
                    origin.requests.append(record)
                status, headers, payload = origin.pages.get(self.path, (200, {"Content-Type": "text/html"}, None))
                if payload is None:
                    payload = b"<html><head><title>Origin Page</title></head><body>ok %s</body></html>" % (
                        self.path.encode())
                # Head and body leave in one write, as a fast server sends a small page.
                self.send_response(status)
                for key, value in headers.items():
                    self.send_header(key, value)
                self.send_header("Content-Length", str(len(payload)))
                self._headers_buffer.append(b"\r\n")
                if self.command != "HEAD":
                    self._headers_buffer.append(payload)
                self.flush_headers()

            def _read_chunked(self):
                body = b""
                while True:
                    size = int(self.rfile.readline().split(b";")[0], 16)
                    if size == 0:
                        while self.rfile.readline() not in (b"\r\n", b"\n", b""):
                            pass
                        return body
                    body += self.rfile.read(size)
                    self.rfile.readline()

            do_GET = do_POST = do_HEAD = do_PUT = _serve

            def finish(self):
                super().finish()
                with origin._lock:
                    origin.closed.add(self.client_address[1])

        self._server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self._server.daemon_threads = True
        self.port = self._server.server_address[1]
        self._thread = threading.Thread(target=self._server.serve_forever, kwargs={"poll_interval": 0.1},
                                        daemon=True)
        self._thread.start()

    def url(self, path="/"):
        return f"http://127.0.0.1:{self.port}{path}"

    def stop(self):
        self._server.shutdown()
        self._server.server_close()
