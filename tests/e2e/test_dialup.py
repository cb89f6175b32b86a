"""Dial-up through the commands of the [Dial] section, pointed at a script that records how it
was called: the dial at engine start, the automatic dial of a beginning session, the hang-up of
a failed dial, and the password handed over on standard input only."""

import os
import socket

import pytest

from qorvane_fixture import Account, scramble, wait_until
from test_channel import hold_connection_through

PASSWORD = "s3cret pw"

SCRIPT = r"""#!/bin/sh
# dial.sh ACTION [ARGS...]: one line per call with its arguments, and what came on stdin.
state={state}
record={record}
action=$1
line=ARGV; for a in "$@"; do line="$line [$a]"; done
echo "$line" >> "$record"  # one write: parallel calls do not mix their lines
case $action in
  up)
    read -r secret; echo "STDIN [$secret]" >> "$record"
    if [ -e {state}.fail ]; then echo "no such entry: $2"; exit 3; fi
    touch "$state" ;;
  down) rm -f "$state" ;;
  status) [ -e "$state" ] && echo 'My ISP:gsm'; echo 'Wired connection 1:802-3-ethernet' ;;
  list) echo 'My ISP'; echo 'Other\:one' ;;
esac
exit 0
"""


@pytest.fixture
def dialer(tmp_path):
    script = tmp_path / "dial.sh"
    record = tmp_path / "record.txt"
    state = tmp_path / "connected"
    script.write_text(SCRIPT.format(state=state, record=record))
    script.chmod(0o755)

    def settings(**extra):
        dial = {"EntrySelected": "My ISP", "UserName": "dialer", "Password": scramble(PASSWORD),
                "ConnectCommand": f"{script} up {{entry}} {{user}}",
                "DisconnectCommand": f"{script} down {{entry}}",
                "StatusCommand": f"{script} status", "ListCommand": f"{script} list"}
        dial.update(extra)
        return {"Dial": dial}

    def lines():
        return record.read_text().splitlines() if record.exists() else []

    return settings, lines, state


def test_dial_at_start_gets_the_password_on_stdin_only(qorvane, dialer):
    settings, lines, state = dialer
    engine = qorvane(services=("http",), settings=settings(DialWhenStartup="1"))
    assert wait_until(lambda: "STDIN [%s]" % PASSWORD in lines(), 10), lines()
    assert lines()[0] == "ARGV [up] [My ISP] [dialer]"
    assert not any(PASSWORD in line for line in lines() if line.startswith("ARGV"))
    assert PASSWORD not in engine.stderr_text()
    assert wait_until(state.exists, 5), "the line is up"


def test_session_dials_when_no_line_is_up_and_a_failed_dial_hangs_up(qorvane, dialer, tmp_path):
    settings, lines, state = dialer
    (tmp_path / "connected.fail").write_text("")
    sections = settings(AutoDial="1")
    sections["System"] = {"Dial": "1"}
    engine = qorvane(services=("http",), settings=sections, accounts=[Account("alice")])
    for s in hold_connection_through(engine.port("http")):
        s.close()
    assert wait_until(lambda: "ARGV [down] [My ISP]" in lines(), 10), lines()
    calls = [line for line in lines() if line.startswith("ARGV")]
    up = calls.index("ARGV [up] [My ISP] [dialer]")
    assert "ARGV [status]" in calls[:up] and "ARGV [down] [My ISP]" in calls[up:], calls
    assert wait_until(lambda: "dial-up: My ISP: no such entry: My ISP" in engine.stderr_text(), 5)
    assert PASSWORD not in engine.stderr_text()


def test_a_line_already_up_is_not_dialled_again(qorvane, dialer):
    settings, lines, state = dialer
    state.write_text("")
    sections = settings(AutoDial="1")
    sections["System"] = {"Dial": "1"}
    engine = qorvane(services=("http",), settings=sections, accounts=[Account("alice")])
    for s in hold_connection_through(engine.port("http")):
        s.close()
    assert wait_until(lambda: "ARGV [status]" in lines(), 10), (lines(), engine.stderr_text())
    assert not any(line.startswith("ARGV [up]") for line in lines())
