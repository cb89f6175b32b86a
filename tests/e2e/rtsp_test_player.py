"""A GStreamer player for the tests: rtspsrc ! rtpjpegdepay ! jpegdec ! fakesink, through an HTTP
proxy, until a number of pictures has arrived; then it pauses the stream and tears the session
down, one request at a time. Run with /usr/bin/python3:

    rtsp_test_player.py URL PROXY-URL udp|tcp PICTURES     (an empty PROXY-URL: straight to the server)

Prints one line per step reached ("pictures N", "paused", "closed") and exits 0; on the first
error, timeout or failed request it prints "error: ..." and exits 1.

Why not gst-launch-1.0: at the end of a live stream it takes the pipeline from PLAYING to NULL in
one step. rtspsrc then sends PAUSE from its own thread while the step to READY already flushes
the connection for the TEARDOWN, and the half-sent PAUSE fails with "Could not send message.
(Received end-of-file)" - with or without a proxy between player and server. Here each request
is answered before the next state change."""

import sys

import gi

gi.require_version("Gst", "1.0")
from gi.repository import Gst  # noqa: E402

STEP_LIMIT_S = 20


def fail(text):
    print("error:", text, flush=True)
    sys.exit(1)


def wait(bus, what, done):
    """Pops bus messages until done(message) is true; an error, a failed step or the time limit
    ends the player."""
    limit = STEP_LIMIT_S * Gst.SECOND
    while True:
        message = bus.timed_pop(limit)
        if message is None:
            fail(f"no {what} within {STEP_LIMIT_S} s")
        # rtspsrc reports a failed TEARDOWN only as a warning.
        if message.type in (Gst.MessageType.ERROR, Gst.MessageType.WARNING):
            error, debug = message.parse_error() if message.type == Gst.MessageType.ERROR else message.parse_warning()
            fail(f"{what}: {error.message} ({debug})")
        if message.type == Gst.MessageType.PROGRESS:
            kind, code, text = message.parse_progress()
            if kind in (Gst.ProgressType.ERROR, Gst.ProgressType.CANCELED):
                fail(f"{what}: {code} {text}")
        if done(message):
            return message


def completed(code, word):
    """A progress message that says a step of rtspsrc (code, text with word) is complete."""
    def check(message):
        if message.type != Gst.MessageType.PROGRESS:
            return False
        kind, got_code, text = message.parse_progress()
        return kind == Gst.ProgressType.COMPLETE and got_code == code and word in text
    return check


def main():
    url, proxy, protocol, pictures = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
    Gst.init(None)
    pipeline = Gst.parse_launch(
        f"rtspsrc name=source location={url} {f'proxy={proxy}' if proxy else ''} protocols={protocol}"
        f" ! rtpjpegdepay ! jpegdec ! fakesink name=sink num-buffers={pictures} signal-handoffs=true")
    shown = [0]
    pipeline.get_by_name("sink").connect("handoff", lambda *_: shown.__setitem__(0, shown[0] + 1))
    bus = pipeline.get_bus()
    try:
        pipeline.set_state(Gst.State.PAUSED)
        wait(bus, "stream description", completed("open", ""))
        pipeline.set_state(Gst.State.PLAYING)
        wait(bus, "end of stream", lambda m: m.type == Gst.MessageType.EOS)
        print("pictures", shown[0], flush=True)
        pipeline.set_state(Gst.State.PAUSED)
        wait(bus, "answer to PAUSE", completed("request", "PAUSE"))
        print("paused", flush=True)
        pipeline.set_state(Gst.State.READY)
        wait(bus, "TEARDOWN", completed("close", ""))
        print("closed", flush=True)
    finally:
        pipeline.set_state(Gst.State.NULL)


if __name__ == "__main__":
    main()
