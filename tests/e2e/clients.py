"""HTTP clients for the fault and abuse tests, on raw sockets so that every byte of an answer is seen.

    hammer = Hammer(port, "/sensors", threads=4)
    hammer.start()
    ... the server dies, or is loaded otherwise ...
    report = hammer.stop()   # whole answers, closed connections, half-written answers

Also: the resident memory and open descriptors of a process, read from /proc.
"""

import json
import os
import socket
import threading
import time

import harness


def resident_kib(pid, field="VmRSS"):
    """Resident memory of the process in KiB: VmRSS, or RssAnon for the heap and stacks alone
    (without the executable's pages, which grow as its compiled-in files are first sent)."""
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    raise AssertionError(f"no {field} for {pid}")


def open_descriptors(pid):
    return len(os.listdir(f"/proc/{pid}/fd"))


class HalfWritten(Exception):
    """The connection ended inside an answer."""


def read_answer(sock, method="GET"):
    """Reads one answer: (status, headers as a lower-case dict, body bytes).

    Gives None when the connection ended (or was reset) before the first byte of the answer;
    raises HalfWritten when it ended inside the answer.
    """
    data = b""
    while b"\r\n\r\n" not in data:
        try:
            chunk = sock.recv(65536)
        except (ConnectionResetError, BrokenPipeError):
            chunk = b""
        if not chunk:
            if data:
                raise HalfWritten(f"head cut after {len(data)} bytes: {data[:200]!r}")
            return None
        data += chunk
    head, _, body = data.partition(b"\r\n\r\n")
    lines = head.decode("latin-1").split("\r\n")
    status = int(lines[0].split(" ", 2)[1])
    headers = {}
    for line in lines[1:]:
        name, _, value = line.partition(":")
        headers[name.strip().lower()] = value.strip()
    length = 0 if method == "HEAD" else int(headers.get("content-length", "0"))
    while len(body) < length:
        try:
            chunk = sock.recv(65536)
        except (ConnectionResetError, BrokenPipeError):
            chunk = b""
        if not chunk:
            raise HalfWritten(f"body cut at {len(body)} of {length} bytes")
        body += chunk
    return status, headers, body


def get(port, path, timeout=5, headers=""):
    """One GET on a new connection that the request closes: (status, headers, body)."""
    with socket.create_connection(("127.0.0.1", port), timeout=timeout) as sock:
        sock.sendall(f"GET {path} HTTP/1.1\r\nHost: t\r\nConnection: close\r\n{headers}\r\n".encode("latin-1"))
        answer = read_answer(sock)
        if answer is None:
            raise AssertionError(f"GET {path}: connection closed without an answer")
        return answer


class Hammer:
    """Threads that GET `path` over keep-alive connections until stopped; every answer must be
    whole and, for 200, valid JSON. Connections that end between answers are counted, not failed.
    """

    def __init__(self, port, path="/sensors", threads=4):
        self.port = port
        self.request = f"GET {path} HTTP/1.1\r\nHost: t\r\n\r\n".encode()
        self.threads = [threading.Thread(target=self._run, daemon=True) for _ in range(threads)]
        self.stopping = threading.Event()
        self.lock = threading.Lock()  # guards the counters below
        self.answers = 0
        self.statuses = {}
        self.closed = 0
        self.refused = 0
        self.half_written = []
        self.latencies = []

    def start(self):
        for t in self.threads:
            t.start()
        return self

    def stop(self):
        self.stopping.set()
        for t in self.threads:
            t.join(timeout=10)
        return self

    def _count(self, **changes):
        with self.lock:
            for name, value in changes.items():
                if name == "half":
                    self.half_written.append(value)
                elif name == "latency":
                    self.latencies.append(value)
                elif name == "status":
                    self.statuses[value] = self.statuses.get(value, 0) + 1
                    self.answers += 1
                else:
                    setattr(self, name, getattr(self, name) + value)

    def _run(self):
        while not self.stopping.is_set():
            try:
                sock = socket.create_connection(("127.0.0.1", self.port), timeout=5)
            except OSError:
                self._count(refused=1)
                # The server is gone or busy: try again soon, but do not spin.
                self.stopping.wait(0.01)
                continue
            with sock:
                while not self.stopping.is_set():
                    started = time.monotonic()
                    try:
                        sock.sendall(self.request)
                        answer = read_answer(sock)
                    except HalfWritten as e:
                        self._count(half=str(e))
                        break
                    except OSError:
                        answer = None
                    if answer is None:
                        self._count(closed=1)
                        break
                    status, _, body = answer
                    self._count(status=status, latency=time.monotonic() - started)
                    if status == 200:
                        try:
                            json.loads(body.decode("utf-8"))
                        except ValueError as e:
                            self._count(half=f"invalid JSON ({e}): {body[:200]!r}")
