"""-installsvr, -uninstsvr and -uninstall with the systemd unit, and the readiness notice of
-service. systemctl is replaced by a script that records its calls (the test machine need not
run systemd); the written unit is checked by systemd-analyze verify."""

import os
import shutil
import signal
import socket
import stat
import subprocess
import tempfile
import time

import pytest

from qorvane_fixture import BIN, free_port, listens, wait_until, write_ini


@pytest.fixture
def install_env(tmp_path):
    units = tmp_path / "units"
    record = tmp_path / "systemctl.log"
    fake = tmp_path / "systemctl"
    fake.write_text(f"#!/bin/sh\necho \"$*\" >> {record}\nexit 0\n")
    fake.chmod(0o755)
    home = tmp_path / "home"
    home.mkdir()
    write_ini(str(home / "Qorvane.ini"), {"System": {"NTService": "0", "StartHttp": "0", "StartSocks": "0",
                                                     "StartMap": "0", "StartDNS": "-1", "AutoDetect": "0"}})
    env = dict(os.environ, QORVANE_HOME=str(home), QORVANE_UNIT_DIR=str(units), QORVANE_SYSTEMCTL=str(fake))
    return env, units, record, home


def ini_value(home, key):
    with open(os.path.join(home, "Qorvane.ini")) as f:
        for line in f:
            if line.strip().startswith(key + "="):
                return line.strip().split("=", 1)[1]
    return None


def calls(record):
    return record.read_text().splitlines() if record.exists() else []


def test_installsvr_writes_a_valid_notify_unit_and_enables_it(install_env):
    env, units, record, home = install_env
    result = subprocess.run([BIN, "-INSTALLSVR"], env=env, capture_output=True, text=True, timeout=30)
    assert result.returncode == 0, result.stderr
    unit = units / "qorvane.service"
    text = unit.read_text()
    assert "Type=notify" in text
    assert f'ExecStart="{os.path.realpath(BIN)}" -service' in text
    assert f'Environment="QORVANE_HOME={home}"' in text
    assert ini_value(home, "NTService") == "1"
    assert calls(record) == ["stop qorvane.service", "disable qorvane.service", "daemon-reload",
                             "daemon-reload", "enable qorvane.service"]
    verify = subprocess.run(["systemd-analyze", "verify", str(unit)], capture_output=True, text=True, timeout=60)
    assert verify.returncode == 0, verify.stderr
    # Installing again replaces the unit and leaves the service stopped (no start).
    assert subprocess.run([BIN, "-installsvr"], env=env, timeout=30).returncode == 0
    assert not any(c.startswith("start") for c in calls(record))


def test_uninstsvr_removes_the_unit_then_runs_the_console(install_env):
    env, units, record, home = install_env
    subprocess.run([BIN, "-installsvr"], env=env, check=True, timeout=30)
    proc = subprocess.Popen([BIN, "-uninstsvr"], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                            text=True)
    try:
        lock = os.path.join(os.environ["QORVANE_RUNTIME_DIR"], "QorvaneC2S")
        assert wait_until(lambda: os.path.exists(lock), 10), "the console started its engine"
        assert not (units / "qorvane.service").exists()
        assert ini_value(home, "NTService") == "0"
        # -uninstall ends the running console and waits for it.
        result = subprocess.run([BIN, "-uninstall"], env=env, capture_output=True, text=True, timeout=40)
        assert result.returncode == 0, result.stderr
        assert proc.wait(timeout=5) == 0
    finally:
        if proc.poll() is None:
            proc.kill()
        proc.wait()


def test_service_reports_ready_once_its_ports_listen():
    port = free_port()
    with tempfile.TemporaryDirectory() as home, tempfile.TemporaryDirectory(prefix="qvn-") as sockdir:
        write_ini(os.path.join(home, "Qorvane.ini"), {
            "System": {"StartHttp": "1", "StartSocks": "0", "StartMap": "0", "StartDNS": "-1", "AutoDetect": "0"},
            "Port": {"HTTP": str(port)}})
        notify = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        notify.bind(os.path.join(sockdir, "notify"))
        notify.settimeout(10)
        env = dict(os.environ, QORVANE_HOME=home, NOTIFY_SOCKET=os.path.join(sockdir, "notify"))
        proc = subprocess.Popen([BIN, "-service"], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        try:
            state = notify.recv(4096).decode()
            assert "READY=1" in state.splitlines()
            assert listens(port), "ready only after the services listen"
            assert os.path.exists(os.path.join(os.environ["QORVANE_RUNTIME_DIR"], "QorvaneC2S"))
            proc.send_signal(signal.SIGTERM)
            assert "STOPPING=1" in notify.recv(4096).decode().splitlines()
            assert proc.wait(timeout=10) == 0
        finally:
            if proc.poll() is None:
                proc.kill()
            proc.wait()
            notify.close()
