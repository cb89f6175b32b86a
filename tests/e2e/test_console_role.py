"""The console role without a window: it hosts the engine when no service runs, a second start
takes over from the first, a console beside a running service leaves that engine alone, and
"-update" makes the running console reload its files."""

import json
import os
import signal
import subprocess
import tempfile

import pytest

from qorvane_fixture import BIN, Account, free_port, listens, wait_port, wait_until, write_ini
from test_channel import hold_connection_through


@pytest.fixture
def home():
    with tempfile.TemporaryDirectory() as directory:
        port = free_port()
        write_ini(os.path.join(directory, "Qorvane.ini"), {
            "System": {"StartHttp": "1", "StartSocks": "0", "StartMap": "0", "StartDNS": "-1",
                       "AutoDetect": "0"},
            "Port": {"HTTP": str(port)}})
        yield directory, port


def start(home, *args):
    return subprocess.Popen([BIN, *args], env=dict(os.environ, QORVANE_HOME=home), stdout=subprocess.DEVNULL,
                            stderr=subprocess.PIPE, text=True)


def stop(proc):
    if proc.poll() is None:
        proc.send_signal(signal.SIGTERM)
    try:
        return proc.wait(timeout=10)
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()


def ini_text(home):
    with open(os.path.join(home, "Qorvane.ini")) as f:
        return f.read()


def test_second_start_takes_over_and_the_first_ends(home):
    directory, port = home
    first = start(directory)
    second = None
    try:
        assert wait_port(port, 10, first), "the first console runs the engine"
        assert wait_until(lambda: "Ver=6.6" in ini_text(directory), 5), "first-run initialisation"
        second = start(directory, "-service", "extra")  # not an option: the console starts
        assert first.wait(timeout=10) == 0, first.stderr.read()
        assert wait_port(port, 10, second), "the second console runs the engine"
        assert second.poll() is None
    finally:
        stop(first)
        if second:
            assert stop(second) == 0
    assert not listens(port), "closing the console stopped its engine"


def test_console_beside_a_service_uses_its_engine_and_leaves_it_running(home):
    directory, port = home
    service = start(directory, "-service")
    try:
        assert wait_port(port, 10, service)
        console = start(directory)
        try:
            assert wait_until(lambda: os.path.exists(os.path.join(os.environ["QORVANE_RUNTIME_DIR"],
                                                                  "QorvaneConsole")), 10)
            assert console.poll() is None
        finally:
            assert stop(console) == 0
        assert listens(port), "the service's engine keeps serving"
        # The service stopping ends a console attached to it.
        console = start(directory)
        assert wait_until(lambda: os.path.exists(os.path.join(os.environ["QORVANE_RUNTIME_DIR"],
                                                              "QorvaneConsole")), 10)
        assert stop(service) == 0
        assert console.wait(timeout=10) == 0
    finally:
        stop(service)


def write_accounts(home, name):
    write_ini(os.path.join(home, "AccInfo.ini"), {
        "System": {"UserCount": "1", "AuthModel": "1", "AuthType": "0", "WebFilterCount": "0",
                   "TimeScheduleCount": "0"},
        "User001": Account(name).keys()})


def session_users(port):
    ctl = os.path.join(os.path.dirname(BIN), "qorvanectl")
    tunnel = hold_connection_through(port)
    try:
        out = subprocess.run([ctl, "--json", "sessions"], capture_output=True, text=True, timeout=10).stdout
        return [entry["user"] for entry in json.loads(out)]
    finally:
        for s in tunnel:
            s.close()


def test_update_makes_the_running_console_reload_its_files(home):
    directory, port = home
    write_accounts(directory, "alice")
    console = start(directory)
    try:
        assert wait_port(port, 10, console)
        assert session_users(port) == ["alice"]
        write_accounts(directory, "bob")
        result = subprocess.run([BIN, "-update"], env=dict(os.environ, QORVANE_HOME=directory), timeout=10)
        assert result.returncode == 0
        assert wait_until(lambda: session_users(port) == ["bob"], 5)
    finally:
        assert stop(console) == 0
