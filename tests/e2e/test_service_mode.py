"""qorvane -service: serves from its program directory until SIGTERM, reports a port it cannot bind."""

import os
import signal
import socket
import subprocess
import tempfile
import time

import pytest

from qorvane_fixture import BIN, TCP_SERVICES, free_port, listens, wait_port, write_ini


def wait_listening(port, proc, limit=10.0):
    return wait_port(port, limit, proc)


def write_settings(home, ports):
    """Every service switched on with a port of its own; DNS (fixed port 53) off; one TCP map."""
    sections = {
        "System": {"StartDNS": "-1", "StartMap": "1", "AutoDetect": "0", "LocalIP": "127.0.0.1"},
        "Port": {},
        "Mail": {},
        "Map": {"Count": "1", "Host1": "127.0.0.1", "PortOut1": "9", "PortIn1": str(ports["map"]),
                "PortType1": "0"},
    }
    for name, (section, key, switch) in TCP_SERVICES.items():
        sections["System"][switch] = "1"
        sections[section][key] = str(ports[name])
    write_ini(os.path.join(home, "Qorvane.ini"), sections)


class Engine:
    """The program in -service mode in its own program directory, stopped at the end."""

    def __init__(self, option="-service", ports=None):
        self.home = tempfile.TemporaryDirectory(prefix="qorvane-e2e-")
        self.ports = ports or {name: free_port() for name in list(TCP_SERVICES) + ["map"]}
        write_settings(self.home.name, self.ports)
        env = dict(os.environ, QORVANE_HOME=self.home.name)
        self.stderr = open(os.path.join(self.home.name, "stderr.txt"), "w+")
        self.proc = subprocess.Popen([BIN, option], env=env, stdout=subprocess.DEVNULL, stderr=self.stderr)

    def stop(self):
        """SIGTERM; returns (exit status, seconds until exit)."""
        begin = time.monotonic()
        self.proc.send_signal(signal.SIGTERM)
        try:
            status = self.proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            status = self.proc.wait()
        return status, time.monotonic() - begin

    def errors(self):
        self.stderr.seek(0)
        return self.stderr.read()

    def close(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        self.stderr.close()
        self.home.cleanup()


@pytest.fixture
def engines():
    started = []

    def start(option="-service", ports=None):
        engine = Engine(option, ports)
        started.append(engine)
        return engine

    yield start
    for engine in started:
        engine.close()


def built_services(engine):
    """The TCP services this build contains: those that listen once the map listens (it starts last)."""
    return {name for name in TCP_SERVICES if listens(engine.ports[name])}


@pytest.mark.parametrize("option", ["-service", "-SERVICE"])
def test_serves_until_sigterm_then_exits_zero(engines, option):
    engine = engines(option)
    assert wait_listening(engine.ports["map"], engine.proc), engine.errors()
    ports = [engine.ports[name] for name in built_services(engine)] + [engine.ports["map"]]
    # Idle clients keep handlers waiting in their reads; the stop must end them too.
    clients = [socket.create_connection(("127.0.0.1", port)) for port in ports]
    try:
        status, seconds = engine.stop()
    finally:
        for client in clients:
            client.close()
    assert status == 0, engine.errors()
    assert seconds < 3.0, f"took {seconds:.2f} s to stop"
    assert "failed" not in engine.errors()
    assert not any(listens(port) for port in ports)


def test_held_port_is_reported_with_its_holder_and_the_others_start(engines):
    probe = engines()
    assert wait_listening(probe.ports["map"], probe.proc), probe.errors()
    others = built_services(probe)
    probe.stop()

    holder = socket.socket()
    holder.bind(("0.0.0.0", 0))
    holder.listen(1)
    held = holder.getsockname()[1]
    try:
        engine = engines(ports=dict(probe.ports, map=held))
        expected = (f"MAP service startup failed!: {os.readlink('/proc/self/exe')}[PID {os.getpid()}] "
                    f"is using port {held}.")
        end = time.monotonic() + 10
        while expected not in engine.errors() and time.monotonic() < end and engine.proc.poll() is None:
            time.sleep(0.05)
        assert expected in engine.errors()
        for name in others:
            assert wait_listening(engine.ports[name], engine.proc), f"{name} did not start"
        assert engine.proc.poll() is None, "the program keeps serving"
        status, _ = engine.stop()
        assert status == 0, engine.errors()
    finally:
        holder.close()


@pytest.mark.parametrize("option", ["-update", "-RESET"])
def test_requests_to_a_console_end_at_once_when_none_runs(option):
    with tempfile.TemporaryDirectory() as home:
        result = subprocess.run([BIN, option], env=dict(os.environ, QORVANE_HOME=home),
                                capture_output=True, text=True, timeout=10)
    assert result.returncode == 0, result.stderr
