"""Runs the program with a resolver of its own that knows only /etc/hosts: in a private mount
namespace where /etc/resolv.conf names a loopback address nothing answers on. Tests that look up
names that do not exist use it, so that no query leaves the machine.

    def test_x(qorvane, monkeypatch, tmp_path):
        use_offline_resolver(monkeypatch, tmp_path)   # before qorvane(...)
"""

import os
import shutil
import stat
import subprocess

import pytest

import qorvane_fixture

# Nothing listens here: a name that is not in /etc/hosts fails at once.
SILENT_NAMESERVER = "127.0.0.254"


def offline_resolver_available():
    if os.geteuid() != 0 or shutil.which("unshare") is None:
        return False
    probe = subprocess.run(["unshare", "-m", "true"], capture_output=True)
    return probe.returncode == 0


def use_offline_resolver(monkeypatch, directory, required=True):
    """Points the fixture at a wrapper that starts the program in its own mount namespace. When
    that is not possible here, skips the test, or (not required) returns False."""
    if not offline_resolver_available():
        if not required:
            return False
        pytest.skip("a private resolver needs root and unshare(1)")
    resolv = os.path.join(directory, "resolv.conf")
    with open(resolv, "w") as f:
        f.write(f"nameserver {SILENT_NAMESERVER}\noptions timeout:1 attempts:1\n")
    wrapper = os.path.join(directory, "qorvane-offline")
    with open(wrapper, "w") as f:
        f.write("#!/bin/sh\n"
                "exec unshare -m sh -c 'mount --bind \"$0\" /etc/resolv.conf && exec \"$@\"' "
                f"'{resolv}' '{qorvane_fixture.BIN}' \"$@\"\n")
    os.chmod(wrapper, os.stat(wrapper).st_mode | stat.S_IXUSR)
    monkeypatch.setattr(qorvane_fixture, "BIN", wrapper)
    return True
