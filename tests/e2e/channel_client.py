"""The tests' own client of the console channel: the message format written and read here
independently of the program's code (8-byte header of two little-endian int32, fixed payloads)."""

import os
import socket
import struct

NAME = 257
LINE = 1025
PAYLOAD = {7: LINE, 9: NAME, 10: NAME, 14: 2 * LINE, 16: NAME, 17: NAME, 18: NAME, 20: 4, 22: NAME + LINE}


def runtime_dir():
    return os.environ["QORVANE_RUNTIME_DIR"]


def path(name, directory=None):
    return os.path.join(directory or runtime_dir(), name)


def field(text, size):
    data = text.encode() if isinstance(text, str) else text
    return data[:size - 1].ljust(size, b"\0")


def text_of(data):
    return data.split(b"\0", 1)[0].decode(errors="replace")


def message(command, payload=b"", declared=None):
    size = PAYLOAD.get(command, 0)
    body = payload[:size].ljust(size, b"\0")
    return struct.pack("<ii", command, len(body) if declared is None else declared) + body


def connect(name, directory=None, timeout=5.0):
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    s.settimeout(timeout)
    s.connect(path(name, directory))
    return s


def recv_exact(s, n):
    data = b""
    while len(data) < n:
        chunk = s.recv(n - len(data))
        if not chunk:
            raise EOFError(f"closed after {len(data)} of {n} bytes")
        data += chunk
    return data


def closed_by_peer(s, limit=3.0):
    """True when the other side closes the connection within limit seconds."""
    s.settimeout(limit)
    try:
        return s.recv(1) == b""
    except ConnectionResetError:
        return True
    except socket.timeout:
        return False


class Console:
    """A request connection (QorvaneC2S)."""

    def __init__(self, directory=None):
        self.sock = connect("QorvaneC2S", directory)

    def send(self, command, payload=b""):
        self.sock.sendall(message(command, payload))

    def ask(self, command, payload=b""):
        self.send(command, payload)
        return struct.unpack("<i", recv_exact(self.sock, 4))[0]

    def ask_name(self, command, name):
        return self.ask(command, field(name, NAME))

    def client_list(self):
        self.send(13)
        count = struct.unpack("<i", recv_exact(self.sock, 4))[0]
        entries = []
        for _ in range(count):
            raw = recv_exact(self.sock, 8 + NAME)
            address = socket.inet_ntoa(raw[:4])
            entries.append((address, struct.unpack("<i", raw[4:8])[0], text_of(raw[8:])))
        return entries

    def services(self):
        self.send(19)
        count = struct.unpack("<i", recv_exact(self.sock, 4))[0]
        out = {}
        for _ in range(count):
            raw = recv_exact(self.sock, 40)
            out[text_of(raw[:32])] = struct.unpack("<ii", raw[32:])
        return out

    def close(self):
        self.sock.close()


class Events:
    """The engine-to-console connection (QorvaneS2C): reads the engine's requests."""

    def __init__(self, directory=None):
        self.sock = connect("QorvaneS2C", directory)

    def next(self, timeout=10.0):
        """(command, payload) of the next request."""
        self.sock.settimeout(timeout)
        command, _ = struct.unpack("<ii", recv_exact(self.sock, 8))
        return command, recv_exact(self.sock, PAYLOAD.get(command, 0))

    def answer(self, value):
        self.sock.sendall(struct.pack("<i", value))

    def close(self):
        self.sock.close()
