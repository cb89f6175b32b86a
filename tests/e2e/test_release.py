"""A release made by packaging/release updates an installed program directory end to end."""

import os
import shutil
import subprocess
import tarfile
import tempfile

import pytest

from test_updater import Publisher, update, user_files_intact  # noqa: F401 (shared fixtures)

SOURCE_DIR = os.environ.get("QORVANE_SOURCE_DIR", "")
BIN_DIR = os.environ.get("QORVANE_BIN_DIR", "")


@pytest.fixture
def root():
    path = tempfile.mkdtemp(prefix="qorvane-release-test-")
    yield path
    shutil.rmtree(path, ignore_errors=True)


def test_the_release_script_makes_a_release_that_the_updater_installs(root):
    publisher = Publisher(os.path.join(root, "publisher"))
    try:
        out = os.path.join(root, "dist")
        subprocess.run([os.path.join(SOURCE_DIR, "packaging", "release"), "--key", publisher.signing_key,
                        "--base-url", publisher.url("").rstrip("/"), "--out", out, "--tarball-only",
                        "--build-root", root], check=True, capture_output=True, timeout=1200)
        for name in os.listdir(out):
            shutil.copy(os.path.join(out, name), publisher.www)
        with open(os.path.join(out, "version.ini"), newline="") as f:
            version_file = f.read()
        assert version_file.startswith("[config]\r\nversion=6.6\r\ndownload=https://127.0.0.1:")

        # An installed copy of an older build: the program, the updater and the user's files.
        home = os.path.join(root, "Qorvane")
        os.makedirs(os.path.join(home, "Log"))
        for name in ("qorvane", "qorvane-update"):
            shutil.copy(os.path.join(BIN_DIR, name), home)
        with open(os.path.join(home, "Qorvane.ini"), "w") as f:
            f.write(f"[Update]\r\nPublicKeyFile={publisher.public_key}\r\nCAFile={publisher.ca}\r\n")
        with open(os.path.join(home, "AccInfo.ini"), "w") as f:
            f.write("[System]\r\nAuthModel=0\r\n")
        with open(os.path.join(home, "Log", "log2026-12-21.txt"), "w") as f:
            f.write("a log line\n")
        tmp = os.path.join(root, "tmp")
        os.makedirs(tmp)

        result = update(home, tmp, "/LocalVersion=6.5", f"/RemoteURL={publisher.url('version.ini')}", "--yes")
        assert result.returncode == 0, result.stderr
        tarball = [n for n in os.listdir(out) if n.endswith(".tar.gz")][0]
        with tarfile.open(os.path.join(out, tarball)) as archive:
            shipped = archive.extractfile("qorvane").read()
            names = sorted(m.name.lstrip("./") for m in archive.getmembers() if m.isfile())
        with open(os.path.join(home, "qorvane"), "rb") as f:
            assert f.read() == shipped
        assert os.path.isfile(os.path.join(home, "Language", "English.ini"))
        assert os.path.isfile(os.path.join(home, "unins000.sh"))
        user_files_intact(home)
        # The new program runs, and its uninstaller removes exactly what the release brought.
        with open(os.path.join(home, "Qorvane.ini"), "a") as f:
            f.write("[System]\r\n" + "".join(f"{k}=0\r\n" for k in (
                "StartHttp", "StartSocks", "StartFTP", "StartTelnet", "StartNews", "StartMail", "StartMap",
                "StartAdmin")) + "StartDNS=-1\r\n")
        runtime = os.path.join(root, "run")
        os.makedirs(runtime, mode=0o700)
        engine = subprocess.Popen([os.path.join(home, "qorvane"), "-service"], stderr=subprocess.PIPE,
                                  env=dict(os.environ, QORVANE_HOME=home, XDG_RUNTIME_DIR=runtime))
        try:
            assert engine.wait(timeout=1) is None
        except subprocess.TimeoutExpired:
            pass  # still running, as it should
        engine.terminate()
        assert engine.wait(timeout=30) == 0, engine.stderr.read()
        os.remove(os.path.join(home, "Qorvane.ini"))
        with open(os.path.join(home, "Qorvane.ini"), "w") as f:
            f.write("[Update]\r\n")
        subprocess.run(["sh", os.path.join(home, "unins000.sh"), "/SILENT"], check=True, timeout=60)
        left = sorted(os.path.relpath(os.path.join(d, f), home) for d, _, files in os.walk(home) for f in files)
        assert left == ["AccInfo.ini", "Log/log2026-12-21.txt", "Qorvane.ini"], (left, names)
    finally:
        publisher.close()
