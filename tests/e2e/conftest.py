"""Fixtures shared by the end-to-end tests (see qorvane_fixture.py for the helpers)."""

import os
import shutil
import sys
import tempfile

import pytest

sys.path.insert(0, os.path.dirname(__file__))

from qorvane_fixture import Qorvane  # noqa: E402


@pytest.fixture(autouse=True)
def private_runtime_dir(monkeypatch):
    """Every test gets its own runtime directory for the console channel and the instance lock,
    so that programs of parallel tests never meet (and never touch the machine's /run/qorvane).
    Short, because socket paths are limited to 107 bytes. The directory where a console also
    looks for a service as root is pointed inside it, so that an engine another test runs as
    the system service is never taken for this test's."""
    path = tempfile.mkdtemp(prefix="qv-")
    monkeypatch.setenv("QORVANE_RUNTIME_DIR", path)
    monkeypatch.setenv("QORVANE_SYSTEM_RUNTIME_DIR", os.path.join(path, "system"))
    yield path
    shutil.rmtree(path, ignore_errors=True)


@pytest.fixture
def qorvane():
    """Factory: qorvane(services=("http",), settings={...}, accounts=[...], filters=[...]) starts the
    program in a fresh program directory and returns the running Qorvane; every program started
    is stopped at the end of the test and must exit cleanly on SIGTERM."""
    started = []

    def start(**options):
        proxy = Qorvane(**options)
        started.append(proxy)
        return proxy.start()

    yield start
    failures = []
    for proxy in started:
        try:
            proxy.stop()
        except AssertionError as error:
            failures.append(str(error))
        finally:
            proxy.cleanup()
    assert not failures, "\n".join(failures)


@pytest.fixture
def cleanup():
    """Collects callables (peers' stop methods) that run at the end of the test, last first."""
    actions = []
    yield actions.append
    for action in reversed(actions):
        action()
