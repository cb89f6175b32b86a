"""The DNS responder against dig: names the machine's resolver knows (/etc/hosts), other record
types, malformed and non-standard queries, and silence for names that do not resolve.

The responder binds UDP port 53, so these tests need root; each run takes a loopback address of
its own (127.0.0.60 and up) so that nothing else on port 53 is disturbed."""

import os
import shutil
import socket
import struct
import subprocess

import pytest

from offline_resolver import use_offline_resolver
from qorvane_fixture import wait_until

pytestmark = [
    pytest.mark.skipif(os.geteuid() != 0, reason="the DNS responder binds UDP port 53, which needs root"),
    pytest.mark.skipif(shutil.which("dig") is None, reason="dig (bind9-dnsutils) is not installed"),
]


def free_loopback_address():
    for last in range(60, 120):
        address = f"127.0.0.{last}"
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
            try:
                s.bind((address, 53))
            except OSError:
                continue
            return address
    pytest.skip("no free loopback address with UDP port 53")


def dig(address, *args, timeout=2):
    result = subprocess.run(["dig", "+noedns", f"+time={timeout}", "+tries=1", f"@{address}", *args],
                            capture_output=True, text=True, timeout=30)
    return result.stdout


def header_of(output):
    """(status, flags, answer count) from dig's header lines, or None when nothing came back."""
    status = flags = answers = None
    for line in output.splitlines():
        if "->>HEADER<<-" in line:
            status = line.split("status: ")[1].split(",")[0]
        if line.startswith(";; flags:"):
            flags = set(line.split(";")[2].split(":")[1].split())
            answers = int(line.split("ANSWER: ")[1].split(",")[0])
    return (status, flags, answers) if status else None


def answer_records(output):
    records, inside = [], False
    for line in output.splitlines():
        if line.startswith(";; ANSWER SECTION"):
            inside = True
        elif inside and not line.strip():
            inside = False
        elif inside:
            records.append(line.split())
    return records


def raw_query(address, message, timeout=2.0):
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        s.settimeout(timeout)
        s.sendto(message, (address, 53))
        try:
            return s.recv(4096)
        except socket.timeout:
            return None


def question(name, qtype=1):
    labels = b"".join(bytes([len(p)]) + p.encode() for p in name.split(".") if p)
    return labels + b"\0" + struct.pack(">HH", qtype, 1)


@pytest.fixture
def responder(qorvane, monkeypatch, tmp_path):
    # Unknown names must fail here, not at a name server elsewhere.
    use_offline_resolver(monkeypatch, tmp_path)
    address = free_loopback_address()
    monkeypatch.setenv("QORVANE_DNS_ADDRESS", address)
    proxy = qorvane(services=("dns",), settings={"System": {"DisableExternalUser": "1"}})
    assert wait_until(lambda: header_of(dig(address, "localhost", timeout=1)), limit=10), proxy.stderr_text()
    return address, proxy


def test_address_queries_answer_from_the_system_resolver(responder):
    address, _ = responder
    expected = socket.gethostbyname("localhost")
    out = dig(address, "localhost", "A")
    status, flags, answers = header_of(out)
    assert (status, answers) == ("NOERROR", 1)
    assert {"qr", "rd", "ra"} <= flags and "aa" not in flags
    assert answer_records(out) == [["localhost.", "0", "IN", "A", expected]]

    # Recursion not desired comes back as the client sent it.
    status, flags, answers = header_of(dig(address, "+norecurse", "localhost"))
    assert answers == 1 and "rd" not in flags and "ra" in flags

    # Another record type of a known name: an empty answer, no error.
    for qtype in ("MX", "AAAA"):
        status, flags, answers = header_of(dig(address, "localhost", qtype))
        assert (status, answers) == ("NOERROR", 0), qtype


def test_unknown_names_get_no_answer_at_all(responder):
    address, _ = responder
    out = dig(address, "no-such-host.invalid", timeout=1)
    assert header_of(out) is None and "timed out" in out
    # A name with characters no host name has never reaches the resolver and gets nothing either.
    assert raw_query(address, struct.pack(">HHHHHH", 7, 0x0100, 1, 0, 0, 0) + question("bad name.lan"),
                     timeout=1) is None
    # The responder is still there afterwards.
    assert header_of(dig(address, "localhost"))[2] == 1


def test_malformed_and_other_queries(responder):
    address, _ = responder
    # Two questions: format error, every count 0.
    two = struct.pack(">HHHHHH", 0x4242, 0x0100, 2, 0, 0, 0) + question("localhost") + question("localhost")
    reply = raw_query(address, two)
    assert reply is not None and len(reply) == 12
    ident, flags, *counts = struct.unpack(">HHHHHH", reply)
    assert ident == 0x4242 and flags & 0x000F == 1 and flags & 0x8080 == 0x8080 and counts == [0, 0, 0, 0]

    # An EDNS client (dig's default) gets the format error a responder without EDNS gives.
    out = subprocess.run(["dig", "+time=2", "+tries=1", f"@{address}", "localhost"],
                         capture_output=True, text=True, timeout=30).stdout
    assert header_of(out)[0] == "FORMERR"

    # A status request comes back as it was sent, answered.
    status, flags, answers = header_of(dig(address, "+opcode=status", "localhost"))
    assert status == "NOERROR" and {"qr", "ra"} <= flags

    # A response is never answered; loops of compression pointers are a format error.
    response = struct.pack(">HHHHHH", 9, 0x8180, 1, 0, 0, 0) + question("localhost")
    assert raw_query(address, response, timeout=1) is None
    loop = struct.pack(">HHHHHH", 10, 0x0100, 1, 0, 0, 0) + b"\xc0\x0c" + struct.pack(">HH", 1, 1)
    reply = raw_query(address, loop)
    assert reply is not None and struct.unpack(">H", reply[2:4])[0] & 0x000F == 1


def test_datagrams_of_every_length_leave_the_responder_answering(responder):
    address, proxy = responder
    import random
    rng = random.Random(5)
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        for length in range(0, 601):
            s.sendto(bytes(rng.randrange(256) for _ in range(length)), (address, 53))
    assert header_of(dig(address, "localhost"))[2] == 1
    assert proxy.proc.poll() is None


# Run by test_external_addresses_get_no_answer inside a network namespace of its own with two
# interfaces: 198.51.100.1, which the LAN table lists, and 203.0.113.1, which it does not. The
# responder listens on port 53 of every address there, as it does by default.
EXTERNAL_SCENARIO = r"""
import os, socket, struct, sys
sys.path.insert(0, sys.argv[1])
os.environ.pop("QORVANE_DNS_ADDRESS", None)
from qorvane_fixture import Qorvane, wait_until

def ask(address):
    query = struct.pack(">HHHHHH", 77, 0x0100, 1, 0, 0, 0) + b"\x09localhost\x00" + struct.pack(">HH", 1, 1)
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        s.settimeout(1.0)
        s.sendto(query, (address, 53))
        try:
            data, source = s.recvfrom(4096)
        except socket.timeout:
            return None
        return source[0], struct.unpack(">H", data[6:8])[0]

settings = {"System": {"DisableExternalUser": "1", "LocalIP": "198.51.100.1"}}
proxy = Qorvane(services=("dns",), settings=settings).start()
try:
    wait_until(lambda: ask("127.0.0.1"), limit=10)
    results = {address: ask(address) for address in ("127.0.0.1", "198.51.100.1", "203.0.113.1")}
    settings["System"]["DisableExternalUser"] = "0"
finally:
    proxy.stop()
    proxy.cleanup()
proxy = Qorvane(services=("dns",), settings=settings).start()
try:
    wait_until(lambda: ask("127.0.0.1"), limit=10)
    results["switch off"] = ask("203.0.113.1")
finally:
    proxy.stop()
    proxy.cleanup()
sys.stdout.write(repr(results))
"""


def test_external_addresses_get_no_answer(tmp_path):
    import ast
    import sys
    if shutil.which("unshare") is None or shutil.which("ip") is None:
        pytest.skip("a network namespace of its own needs unshare and ip")
    script = tmp_path / "external.py"
    script.write_text(EXTERNAL_SCENARIO)
    here = os.path.dirname(os.path.abspath(__file__))
    command = ("ip link set lo up && ip link add lan0 type veth peer name wan0 && "
               "ip addr add 198.51.100.1/24 dev lan0 && ip addr add 203.0.113.1/24 dev wan0 && "
               "ip link set lan0 up && ip link set wan0 up && "
               f"exec {sys.executable} -W ignore {script} {here}")
    result = subprocess.run(["unshare", "-n", "sh", "-c", command], capture_output=True, timeout=60)
    if result.returncode != 0 and (b"unshare" in result.stderr or b"veth" in result.stderr):
        pytest.skip("no network namespace with a veth pair here: " + result.stderr.decode(errors="replace"))
    assert result.returncode == 0, result.stderr.decode(errors="replace")
    results = ast.literal_eval(result.stdout.decode())
    # Loopback and the LAN address are answered, each from the address that was asked; the
    # other address only while external users are not disabled.
    assert results == {"127.0.0.1": ("127.0.0.1", 1), "198.51.100.1": ("198.51.100.1", 1),
                       "203.0.113.1": None, "switch off": ("203.0.113.1", 1)}
