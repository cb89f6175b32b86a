"""qorvane-update against a local https server: the version check, signed releases, the
installation over a program directory, and the C function of the shared library."""

import http.server
import io
import os
import shutil
import ssl
import subprocess
import tarfile
import tempfile
import threading

import pytest

BIN_DIR = os.environ.get("QORVANE_BIN_DIR", "")
UPDATER = os.path.join(BIN_DIR, "qorvane-update")
LIBRARY = os.path.join(BIN_DIR, "libqorvane-update.so")


def run(command, **options):
    return subprocess.run(command, check=True, capture_output=True, **options)


class Publisher:
    """A CA, an https server for 127.0.0.1 and an Ed25519 release key, all in one temp dir."""

    def __init__(self, root):
        self.root = root
        self.www = os.path.join(root, "www")
        os.makedirs(self.www)
        self.ca = os.path.join(root, "ca.pem")
        key = os.path.join(root, "ca.key")
        run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
             "-keyout", key, "-out", self.ca, "-days", "2", "-subj", "/CN=test CA"])
        self.server_key = os.path.join(root, "server.key")
        self.server_cert = os.path.join(root, "server.pem")
        csr = os.path.join(root, "server.csr")
        run(["openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
             "-keyout", self.server_key, "-out", csr, "-subj", "/CN=127.0.0.1"])
        ext = os.path.join(root, "ext.cnf")
        with open(ext, "w") as f:
            f.write("subjectAltName=IP:127.0.0.1\n")
        run(["openssl", "x509", "-req", "-in", csr, "-CA", self.ca, "-CAkey", key, "-CAcreateserial",
             "-out", self.server_cert, "-days", "2", "-extfile", ext])
        self.signing_key = self.new_key("release")
        self.public_key = self.signing_key + ".pub"
        self.redirects = {}
        self._start()

    def new_key(self, name):
        path = os.path.join(self.root, name + ".key")
        run(["openssl", "genpkey", "-algorithm", "ed25519", "-out", path])
        run(["openssl", "pkey", "-in", path, "-pubout", "-out", path + ".pub"])
        return path

    def _start(self):
        publisher = self

        class Handler(http.server.SimpleHTTPRequestHandler):
            def __init__(self, *args, **kwargs):
                super().__init__(*args, directory=publisher.www, **kwargs)

            def do_GET(self):
                target = publisher.redirects.get(self.path)
                if target:
                    self.send_response(302)
                    self.send_header("Location", target)
                    self.send_header("Content-Length", "0")
                    self.end_headers()
                    return
                super().do_GET()

            def log_message(self, *args):
                pass

        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(self.server_cert, self.server_key)
        self.httpd.socket = context.wrap_socket(self.httpd.socket, server_side=True)
        self.thread = threading.Thread(target=self.httpd.serve_forever, daemon=True)
        self.thread.start()

    def url(self, name):
        return f"https://127.0.0.1:{self.httpd.server_address[1]}/{name}"

    def put(self, name, data):
        with open(os.path.join(self.www, name), "wb") as f:
            f.write(data)

    def version_file(self, version, download, name="version.ini"):
        lines = ["[config]"]
        if version is not None:
            lines.append(f"version={version}")
        lines.append(f"download={download}")
        self.put(name, ("\r\n".join(lines) + "\r\n").encode())
        return self.url(name)

    def sign(self, name, key=None):
        path = os.path.join(self.www, name)
        run(["openssl", "pkeyutl", "-sign", "-rawin", "-inkey", key or self.signing_key, "-in", path,
             "-out", path + ".sig"])

    def release(self, name, members, sign=True):
        """members: (name, bytes or None for a directory, tarinfo type or None)."""
        buffer = io.BytesIO()
        with tarfile.open(fileobj=buffer, mode="w:gz", format=tarfile.PAX_FORMAT) as archive:
            for member, data, kind in members:
                info = tarfile.TarInfo(member)
                if kind is not None:
                    info.type = kind
                    info.linkname = data.decode() if data else ""
                    archive.addfile(info)
                elif data is None:
                    info.type = tarfile.DIRTYPE
                    info.mode = 0o755
                    archive.addfile(info)
                else:
                    info.size = len(data)
                    info.mode = 0o755 if member.endswith("qorvane") else 0o644
                    archive.addfile(info, io.BytesIO(data))
        self.put(name, buffer.getvalue())
        if sign:
            self.sign(name)
        return self.url(name)

    def close(self):
        self.httpd.shutdown()
        self.httpd.server_close()


GOOD_RELEASE = [
    ("qorvane", b"#!/bin/sh\necho new 6.7\n", None),
    ("Language", None, None),
    ("Language/English.ini", b"[Text]\n", None),
]


@pytest.fixture
def world():
    root = tempfile.mkdtemp(prefix="qorvane-update-test-")
    publisher = Publisher(root)
    home = os.path.join(root, "Qorvane")
    os.makedirs(os.path.join(home, "Log"))
    shutil.copy(UPDATER, home)
    with open(os.path.join(home, "qorvane"), "w") as f:
        f.write("old program\n")
    with open(os.path.join(home, "Qorvane.ini"), "w") as f:
        f.write(f"[Update]\r\nPublicKeyFile={publisher.public_key}\r\nCAFile={publisher.ca}\r\n")
    with open(os.path.join(home, "AccInfo.ini"), "w") as f:
        f.write("[System]\r\nAuthModel=0\r\n")
    with open(os.path.join(home, "Log", "log2026-12-21.txt"), "w") as f:
        f.write("a log line\n")
    tmp = os.path.join(root, "tmp")
    os.makedirs(tmp)
    yield publisher, home, tmp
    publisher.close()
    shutil.rmtree(root, ignore_errors=True)


def update(home, tmp, *arguments, **options):
    env = dict(os.environ, TMPDIR=tmp)
    env.pop("DISPLAY", None)
    env.pop("WAYLAND_DISPLAY", None)
    return subprocess.run([os.path.join(home, "qorvane-update"), *arguments], env=env, capture_output=True,
                          text=True, timeout=120, stdin=subprocess.DEVNULL, **options)


def program(home):
    with open(os.path.join(home, "qorvane")) as f:
        return f.read()


def user_files_intact(home):
    with open(os.path.join(home, "Log", "log2026-12-21.txt")) as f:
        assert f.read() == "a log line\n"
    with open(os.path.join(home, "AccInfo.ini")) as f:
        assert "AuthModel=0" in f.read()
    with open(os.path.join(home, "Qorvane.ini")) as f:
        assert "PublicKeyFile" in f.read()


def test_equal_version_ends_quietly_and_the_work_runs_from_a_private_copy(world):
    publisher, home, tmp = world
    address = publisher.version_file("6.6", publisher.release("r.tar.gz", GOOD_RELEASE))
    result = update(home, tmp, "/localversion=6.6", f"/RemoteURL={address}")
    assert (result.returncode, result.stdout, result.stderr) == (0, "", "")
    copy_dir = os.path.join(tmp, f"qorvane-update-{os.getuid()}")
    assert os.path.isfile(os.path.join(copy_dir, "qorvane-update"))
    assert oct(os.stat(copy_dir).st_mode & 0o777) == "0o700"
    assert os.path.isfile(os.path.join(copy_dir, "version.ini"))
    assert program(home) == "old program\n"


def test_a_good_release_is_installed_and_the_users_files_survive(world):
    publisher, home, tmp = world
    address = publisher.version_file("6.5", publisher.release("qorvane-6.5.tar.gz", GOOD_RELEASE))
    # Without a terminal and without --yes nobody can agree: nothing is installed.
    declined = update(home, tmp, "/LocalVersion=6.6", f"/RemoteURL={address}")
    assert declined.returncode == 0 and "--yes" in declined.stderr
    assert program(home) == "old program\n"

    reader, writer = os.pipe()
    result = update(home, tmp, "/LocalVersion=6.6", f"/RemoteURL={address}", "--yes", "/Silent=0",
                    f"/ProgressHwnd={writer}", pass_fds=(writer,))
    os.close(writer)
    with os.fdopen(reader) as progress:
        lines = progress.read().split("\n")
    assert result.returncode == 0, result.stderr
    assert "6.5 is installed" in result.stderr
    assert program(home) == "#!/bin/sh\necho new 6.7\n"
    assert os.access(os.path.join(home, "qorvane"), os.X_OK)
    assert os.path.isfile(os.path.join(home, "Language", "English.ini"))
    user_files_intact(home)
    with open(os.path.join(home, ".manifest")) as f:
        assert f.read().split() == ["qorvane", "Language/", "Language/English.ini"]
    assert program(home + ".old") == "old program\n"
    assert lines[:2] == ["range 0 100", "position 0"] and "position 100" in lines


@pytest.mark.parametrize("damage", ["tampered", "wrong key", "no signature", "short signature"])
def test_a_release_without_a_good_signature_is_deleted_and_nothing_runs(world, damage):
    publisher, home, tmp = world
    download = publisher.release("r.tar.gz", GOOD_RELEASE)
    path = os.path.join(publisher.www, "r.tar.gz")
    if damage == "tampered":
        with open(path, "r+b") as f:
            f.seek(40)
            byte = f.read(1)
            f.seek(40)
            f.write(bytes([byte[0] ^ 1]))
    elif damage == "wrong key":
        publisher.sign("r.tar.gz", key=publisher.new_key("stranger"))
    elif damage == "no signature":
        os.remove(path + ".sig")
    else:
        with open(path + ".sig", "r+b") as f:
            f.truncate(63)
    address = publisher.version_file("6.7", download)
    result = update(home, tmp, "/LocalVersion=6.6", f"/RemoteURL={address}", "--yes")
    assert result.returncode == 1 and "signature" in result.stderr
    assert not os.path.exists(os.path.join(tmp, f"qorvane-update-{os.getuid()}", "r.tar.gz"))
    assert program(home) == "old program\n"
    assert not os.path.exists(home + ".old")


@pytest.mark.parametrize("members", [
    [("qorvane", b"x", None), ("../escaped", b"x", None)],
    [("qorvane", b"x", None), ("/tmp/qorvane-update-absolute", b"x", None)],
    [("qorvane", b"x", None), ("link", b"/etc", tarfile.SYMTYPE), ("link/passwd", b"x", None)],
    [("qorvane", b"x", None), ("hard", b"/etc/passwd", tarfile.LNKTYPE)],
    [("qorvane", b"x", None), ("qorvane", b"y", None)],
    [("Language/English.ini", b"no program", None)],
], ids=["dot-dot", "absolute", "symlink", "hardlink", "twice", "no-program"])
def test_a_signed_but_unsafe_release_installs_nothing(world, members):
    publisher, home, tmp = world
    address = publisher.version_file("6.7", publisher.release("r.tar.gz", members))
    result = update(home, tmp, "/LocalVersion=6.6", f"/RemoteURL={address}", "--yes")
    assert result.returncode == 1 and "Nothing was installed" in result.stderr
    assert program(home) == "old program\n"
    user_files_intact(home)
    assert not os.path.exists(os.path.join(os.path.dirname(home), "escaped"))
    assert not os.path.exists("/tmp/qorvane-update-absolute")
    assert not os.path.exists(home + ".new")


def test_downloads_that_end_quietly(world):
    publisher, home, tmp = world
    # A version file without a version is new; its empty download address then ends quietly.
    address = publisher.version_file(None, "")
    assert update(home, tmp, "/LocalVersion=6.6", f"/RemoteURL={address}").returncode == 2
    # Not an INI file at all: the same.
    publisher.put("junk.ini", b"\x00\x01 not ini")
    assert update(home, tmp, "/LocalVersion=6.6", f"/RemoteURL={publisher.url('junk.ini')}").returncode == 2
    # Ten megabytes of version file, an address that does not answer, a redirect to http://.
    publisher.put("big.ini", b"[config]\r\nversion=" + b"9" * (10 << 20))
    publisher.redirects["/moved.ini"] = "http://127.0.0.1:1/version.ini"
    for url in [publisher.url("big.ini"), "https://127.0.0.1:1/version.ini", publisher.url("moved.ini"),
                "file:///etc/hostname"]:
        result = update(home, tmp, "/LocalVersion=6.6", f"/RemoteURL={url}", "--yes")
        assert (result.returncode, result.stderr) == (2, ""), url
    assert program(home) == "old program\n"


def test_plain_http_is_refused_unless_allowed(world):
    publisher, home, tmp = world
    result = update(home, tmp, "/LocalVersion=6.6", "/RemoteURL=http://127.0.0.1:1/version.ini")
    assert result.returncode == 1 and "AllowHttp" in result.stderr


def test_has_new_version_from_a_c_program(world):
    publisher, home, tmp = world
    source = os.path.join(tmp, "check.c")
    with open(source, "w") as f:
        f.write('#include <stdio.h>\nint HasNewVersion(const char*, const char*);\n'
                'int main(int c, char** v) { printf("%d", HasNewVersion(v[1], v[2])); return 0; }\n')
    exe = os.path.join(tmp, "check")
    # A sanitizer build's library needs its runtime loaded first, so the program is built with it.
    sanitized = "libasan" in subprocess.run(["ldd", LIBRARY], capture_output=True, text=True).stdout
    flags = ["-fsanitize=address,undefined"] if sanitized else []
    run(["cc", *flags, source, "-o", exe, f"-L{BIN_DIR}", "-lqorvane-update", f"-Wl,-rpath,{BIN_DIR}"])
    same = publisher.version_file("6.6", "", name="same.ini")
    older = publisher.version_file("6.5", "", name="older.ini")
    env = dict(os.environ, TMPDIR=tmp, QORVANE_HOME=home, ASAN_OPTIONS="detect_leaks=0")
    answers = [subprocess.run([exe, "6.6", url], env=env, capture_output=True, text=True, timeout=60).stdout
               for url in (same, older, "https://127.0.0.1:1/v.ini")]
    assert answers == ["0", "1", "0"]
