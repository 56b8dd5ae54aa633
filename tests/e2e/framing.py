"""Requests whose framing is in doubt, exchanged on raw sockets: the table both the Linux abuse test
and the Wine test run against tavrix, and the helpers that send them.

    statuses, closed = exchange(port, data)   # every answer's status, and whether the server closed

Each row of framing_cases() says what the client sends in one go and what must come back: the
statuses in order and whether the connection then ends. A row that smuggles a second request shows
it as a second status when the server takes it.
"""

import re
import select
import socket
import time

# How long to wait for an answer, or for the close that follows the last one.
ANSWER_WAIT = 5
# How long a connection that should stay open is watched for a further answer or a close.
OPEN_WAIT = 0.5
# The bounds of the server: the longest chunk-size line, the largest trailer section.
CHUNK_LINE_LIMIT = 4 * 1024
TRAILER_LIMIT = 16 * 1024

SMUGGLED = b"GET /smuggled HTTP/1.1\r\nHost: t\r\n\r\n"


def head(*fields, target="/sensors?limit=0", version="1.1"):
    return (f"GET {target} HTTP/{version}\r\n" + "".join(f + "\r\n" for f in fields) + "\r\n").encode("latin-1")


def framing_cases():
    """(what, bytes sent at once, statuses expected in order, whether the connection then ends)."""
    chunked = "Transfer-Encoding: chunked"
    return [
        # The transfer codings: only a list that ends in one "chunked" frames a body.
        ("coding after chunked, with a length", head("Host: t", "Transfer-Encoding: chunked, identity",
                                                     f"Content-Length: {len(SMUGGLED)}") + SMUGGLED, [400], True),
        ("coding that is not chunked", head("Host: t", "Transfer-Encoding: gzip") + SMUGGLED, [400], True),
        ("chunked twice", head("Host: t", "Transfer-Encoding: chunked, chunked") + b"0\r\n\r\n" + SMUGGLED, [400], True),
        ("coding we do not implement", head("Host: t", "Transfer-Encoding: gzip, chunked") + b"0\r\n\r\n", [501], True),
        ("transfer coding and length", head("Host: t", chunked, "Content-Length: 5") + b"0\r\n\r\n" + SMUGGLED, [400], True),
        ("HTTP/1.0 with a transfer coding", head(chunked, "Connection: keep-alive", version="1.0") + b"0\r\n\r\n"
         + head("Connection: keep-alive", version="1.0"), [200], True),
        # Host: exactly one, and well-formed, on HTTP/1.1.
        ("no Host", head(), [400], True),
        ("two Host fields", head("Host: a", "Host: b"), [400], True),
        ("invalid Host", head("Host: a b/c"), [400], True),
        ("HTTP/1.0 without Host", head(version="1.0"), [200], True),
        ("Host with an IPv6 address and port", head("Host: [::1]:8080", "Connection: close"), [200], True),
        # Chunk metadata: bounded, unterminated or not.
        ("chunk extension beyond its bound", head("Host: t", chunked) + b"5;" + b"a" * (CHUNK_LINE_LIMIT + 1), [400], True),
        ("whole chunk extension beyond its bound",
         head("Host: t", chunked) + b"5;" + b"a" * (CHUNK_LINE_LIMIT + 1) + b"\r\nhello\r\n0\r\n\r\n", [400], True),
        ("trailer beyond its bound", head("Host: t", chunked) + b"0\r\nX-T: " + b"a" * TRAILER_LIMIT, [431], True),
        ("whole trailer beyond its bound",
         head("Host: t", chunked) + b"0\r\nX-T: " + b"a" * TRAILER_LIMIT + b"\r\n\r\n", [431], True),
        # What well-behaved clients send goes on as it did.
        ("chunks with extensions and a trailer, then another request",
         head("Host: t", chunked) + b"5;name=" + b"v" * 1000 + b"\r\nhello\r\n0;x\r\nX-T: 1\r\n\r\n"
         + head("Host: t", "Connection: close", target="/sensors/T1?limit=0"), [200, 200], True),
        ("a kept-alive request", head("Host: t"), [200], False),
    ]


class Connection:
    """A raw client connection that reads answers one by one, keeping what follows an answer."""

    def __init__(self, port, timeout=ANSWER_WAIT):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=timeout)
        self.data = b""
        self.timeout = timeout

    def close(self):
        self.sock.close()

    def send(self, data):
        try:
            self.sock.sendall(data)
        except (BrokenPipeError, ConnectionResetError):
            pass  # refused before all of it was taken: the answer is still there to read

    def _more(self, timeout):
        self.sock.settimeout(timeout)
        try:
            chunk = self.sock.recv(65536)
        except ConnectionResetError:
            chunk = b""
        self.data += chunk
        return bool(chunk)

    def status(self, timeout=None):
        """The next answer's status (its body read and dropped); None when the server closed first.
        Raises socket.timeout when nothing comes within `timeout`."""
        timeout = self.timeout if timeout is None else timeout
        while b"\r\n\r\n" not in self.data:
            if not self._more(timeout):
                if self.data:
                    raise AssertionError(f"an answer cut short: {self.data[:200]!r}")
                return None
        head, _, rest = self.data.partition(b"\r\n\r\n")
        status = int(head.split(b" ", 2)[1])
        match = re.search(rb"(?im)^content-length: *(\d+)", head)
        length = int(match.group(1)) if match else 0
        while len(rest) < length:
            self.data = head + b"\r\n\r\n" + rest
            if not self._more(timeout):
                raise AssertionError(f"a body cut short: {self.data[:200]!r}")
            head, _, rest = self.data.partition(b"\r\n\r\n")
        self.data = rest[length:]
        return status


def exchange(port, data, timeout=ANSWER_WAIT):
    """Sends `data` on a new connection, then reads answers until the server closes it or, once an
    answer came, OPEN_WAIT passes without more. Gives (statuses, closed)."""
    conn = Connection(port, timeout)
    try:
        conn.send(data)
        statuses = []
        while True:
            try:
                status = conn.status(OPEN_WAIT if statuses else timeout)
            except socket.timeout:
                if not statuses:
                    raise AssertionError(f"no answer within {timeout}s")
                return statuses, False
            if status is None:
                return statuses, True
            statuses.append(status)
    finally:
        conn.close()


def continue_exchange(port, fields, body, timeout=ANSWER_WAIT):
    """Sends a head that expects 100-continue; once the interim answer came (or the final one), the
    body. Gives the statuses in order, the interim one included."""
    conn = Connection(port, timeout)
    try:
        conn.send(head(*fields))
        statuses = [conn.status()]
        if statuses[0] == 100:
            conn.send(body)
            statuses.append(conn.status())
        return statuses
    finally:
        conn.close()


def flood(port, start, filler, total, timeout=ANSWER_WAIT):
    """Sends `start`, then `filler` bytes until `total` bytes went or the server stopped taking
    them, while reading its answer. Gives (status or None, bytes sent)."""
    block = filler * (64 * 1024 // len(filler))
    sent = 0
    got = b""
    with socket.create_connection(("127.0.0.1", port), timeout=timeout) as sock:
        sock.setblocking(False)
        pending = start
        deadline = time.monotonic() + 60
        writing = True
        while time.monotonic() < deadline:
            readable, writable, _ = select.select([sock], [sock] if writing else [], [], timeout)
            if not readable and not writable:
                break
            if readable:
                try:
                    chunk = sock.recv(65536)
                except (ConnectionResetError, BlockingIOError):
                    chunk = b""
                if not chunk:
                    break
                got += chunk
            if writable:
                if not pending:
                    pending = block[:min(len(block), total - sent)]
                try:
                    n = sock.send(pending)
                    sent += n
                    pending = pending[n:]
                except BlockingIOError:
                    pass
                except (BrokenPipeError, ConnectionResetError):
                    writing = False
                if sent >= total and not pending:
                    writing = False
    status = int(got.split(b" ", 2)[1]) if got.startswith(b"HTTP/1.1 ") else None
    return status, sent
