"""Console messages for client machines and the traffic file on request, driven over the real
console channel: a message waits in the engine for its client's next plain HTTP request through
the proxy, answers it once as a notice page, and the client's following requests go on to the
origin as usual."""

import datetime
import os
import subprocess

import pytest

from channel_client import LINE, NAME, Console, field, message
from qorvane_fixture import Account, HttpOrigin

SEND_MESSAGE = 22
SAVE_TRAFFIC = 21
SESSION_COUNT = 11


@pytest.fixture
def setup(qorvane, cleanup):
    origin = HttpOrigin()
    cleanup(origin.stop)
    engine = qorvane(services=("http",), accounts=[Account("alice")])
    console = Console()
    cleanup(console.close)
    return engine, origin, console


def curl(engine, url, *extra):
    result = subprocess.run(["curl", "-s", "--max-time", "20", "-x", f"http://127.0.0.1:{engine.port('http')}",
                             *extra, url], capture_output=True, timeout=30)
    return result.stdout.decode(errors="replace")


def post_message(console, recipient, text):
    console.send(SEND_MESSAGE, field(recipient, NAME) + field(text, LINE))
    # The engine answers in order: once this query is answered the message is queued.
    console.ask(SESSION_COUNT)


@pytest.mark.parametrize("recipient", ["127.0.0.1", "ALICE", "localhost"])
def test_a_message_answers_the_next_request_once(setup, recipient):
    engine, origin, console = setup
    post_message(console, recipient, "Meeting <b>now</b> & bring \"notes\"")
    page = ""
    # A machine name is resolved away from the channel: the first requests may still pass.
    for _ in range(50):
        page = curl(engine, origin.url("/one"))
        if "Meeting" in page:
            break
    assert page.startswith("<pre>\r\n") and page.endswith("\r\n</pre>"), page
    assert "Meeting &lt;b&gt;now&lt;/b&gt; &amp; bring &quot;notes&quot;" in page
    assert "<b>" not in page
    assert "Origin Page" in curl(engine, origin.url("/two"))
    assert "Origin Page" in curl(engine, origin.url("/three"))


def test_a_request_with_a_body_goes_on_and_the_message_waits(setup):
    engine, origin, console = setup
    post_message(console, "127.0.0.1", "later")
    assert "ok /form" in curl(engine, origin.url("/form"), "--data", "a=1")
    assert origin.requests[-1]["body"] == b"a=1"
    assert "later" in curl(engine, origin.url("/get"))


def test_messages_for_others_or_empty_ones_change_nothing(setup):
    engine, origin, console = setup
    post_message(console, "10.9.9.9", "not for you")
    post_message(console, "bob", "nor this")
    post_message(console, "127.0.0.1", "")
    post_message(console, "", "no one")
    assert "Origin Page" in curl(engine, origin.url("/plain"))


def test_save_traffic_file_writes_todays_file(setup):
    engine, origin, console = setup
    curl(engine, origin.url("/count-me"))
    path = os.path.join(engine.home, "Log", "data%s.txt" % datetime.date.today().strftime("%Y%m%d"))
    if os.path.exists(path):
        os.remove(path)
    console.send(SAVE_TRAFFIC)
    console.ask(SESSION_COUNT)
    with open(path, "rb") as f:
        content = f.read()
    assert content.startswith(b"username\treceived(byte)\tsent(byte)\r\n")
    line = [l for l in content.split(b"\r\n") if l.startswith(b"alice\t")]
    assert line and int(line[0].split(b"\t")[1]) > 0


def test_hostile_messages_forge_nothing(setup):
    """Control characters in a recipient are refused; markup, line breaks and a NUL in the text
    stay inside the page's body, whose length the head states; a message under a declared length
    of 2^31 - 1 is framed by its fixed size; the log gets no line from any of it."""
    engine, origin, console = setup
    post_message(console, "127.0.0.1\r\nX-Forged: yes", "refused")
    post_message(console, "127.0.0.1\0ignored", "cut at the NUL")
    console.sock.sendall(message(SEND_MESSAGE, field("nobody", NAME) + field("framed", LINE), declared=2**31 - 1))
    console.ask(SESSION_COUNT)
    post_message(console, "127.0.0.1", "a\r\n\r\nHTTP/1.1 200 OK\r\nX-Forged: 1\r\n<script>x</script>\0tail")

    def fetch(path):
        raw = subprocess.run(["curl", "-s", "-i", "--max-time", "20", "-x",
                              f"http://127.0.0.1:{engine.port('http')}", origin.url(path)],
                             capture_output=True, timeout=30).stdout
        head, _, body = raw.partition(b"\r\n\r\n")
        assert b"X-Forged" not in head
        lengths = [l for l in head.split(b"\r\n") if l.lower().startswith(b"content-length:")]
        assert lengths and int(lengths[0].split(b":")[1]) == len(body)
        return body

    first = fetch("/one")  # the oldest message for this client: the recipient was cut at its NUL
    assert b"cut at the NUL" in first and b"refused" not in first
    second = fetch("/two")
    assert b"&lt;script&gt;" in second and b"<script>" not in second and b"tail" not in second
    assert b"Origin Page" in fetch("/three")
    log_dir = os.path.join(engine.home, "Log")
    for name in os.listdir(log_dir) if os.path.isdir(log_dir) else []:
        with open(os.path.join(log_dir, name), "rb") as f:
            assert b"X-Forged" not in f.read()
