"""The POP3 benchmark behind bench/mail.sh: whole-mailbox retrieval with poplib, directly from
dovecot and through the proxy with spam checking off and on."""

import os
import poplib
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))

from mail_peers import BlockListDns, Dovecot  # noqa: E402
from qorvane_fixture import Qorvane  # noqa: E402

MESSAGE_SIZE = 100 * 1024


def message(i):
    head = (f"Received: from mx{i}.example ([203.0.113.{i % 200 + 1}])\r\n"
            f"Received: from pc ([192.0.2.{i % 200 + 1}])\r\n"
            f"From: sender{i}@example.net\r\nSubject: Message {i}\r\n\r\n").encode()
    body = bytearray()
    n = 0
    while len(head) + len(body) < MESSAGE_SIZE - 80:
        body += b"%06d The quick brown fox jumps over the lazy dog, again and again and again.\r\n" % n
        n += 1
    return head + bytes(body)


def retrieve_all(port, user, count):
    client = poplib.POP3("127.0.0.1", port, timeout=60)
    client.user(user)
    client.pass_("secret")
    start = time.monotonic()
    octets = 0
    for n in range(1, count + 1):
        _, lines, size = client.retr(n)
        octets += size
    elapsed = time.monotonic() - start
    client.quit()
    return elapsed, octets


def main():
    count = int(sys.argv[1])
    rounds = int(sys.argv[2])
    server = Dovecot({"alice": "secret"}, {"alice": [message(i) for i in range(count)]})
    # Every fourth relay is listed, so the on-mode tags some messages and looks all of them up.
    dns = BlockListDns(listed=[(f"203.0.113.{i % 200 + 1}", "z1.test", "listed") for i in range(0, count, 4)])
    zones = {f"RBLZone{i}": f"z{i}.test" for i in range(1, 10)}
    off = Qorvane(services=("pop3",), settings={"Mail": {"ServerTLS": "0"}}).start()
    on = Qorvane(services=("pop3",), settings={"Mail": dict(zones, ServerTLS="0", AntiSpamRBL="1",
                                                            RBLServer=dns.address())}).start()
    user = f"alice#127.0.0.1:{server.port}"
    paths = [("direct", server.port, "alice"), ("proxy, checking off", off.port("pop3"), user),
             ("proxy, checking on", on.port("pop3"), user)]
    best = {}
    try:
        for _ in range(rounds):
            for name, port, login in paths:
                elapsed, octets = retrieve_all(port, login, count)
                if name not in best or elapsed < best[name][0]:
                    best[name] = (elapsed, octets)
    finally:
        off.stop()
        on.stop()
        dns.stop()
        server.stop()
    rate = {}
    for name, _, _ in paths:
        elapsed, octets = best[name]
        rate[name] = octets / elapsed / (1024 * 1024)
        print(f"pop3 {name}: {count} messages, {octets / 1024 / 1024:.1f} MiB in {elapsed:.3f} s = {rate[name]:.1f} MiB/s")
    print(f"pop3 checking on/direct: {rate['proxy, checking on'] / rate['direct']:.2f}")
    print(f"pop3/direct: {rate['proxy, checking off'] / rate['direct']:.2f}")


if __name__ == "__main__":
    main()
