"""The console role without a window: it hosts the engine when no service runs, a second start
takes over from the first, and a console beside a running service leaves that engine alone."""

import os
import signal
import subprocess
import tempfile

import pytest

from qorvane_fixture import BIN, free_port, listens, wait_port, wait_until, write_ini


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
        assert "Ver=6.6" in ini_text(directory), "first-run initialisation"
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
