"""The live view end to end: GET /live/events as a real client reads it, compared with /sensors;
Last-Event-ID; the device's state; a subscriber that never reads; 1,000 subscribers beside other
clients; CORS; and the program without the new sections answering exactly as it always has.
"""

import json
import os
import re
import selectors
import signal
import socket
import time

import harness
from device_sim import start_devsim
from harness import STAMP, config_text, free_port
from monitoring_test import raw_exchange

LIVE = "Live:\n  Enabled: true\n"
ORIGIN = "http://dash.example:3000"
CORS = f'Cors:\n  AllowOrigins: ["{ORIGIN}"]\n'
# The engine's wait for an answer, the period, and a margin for slow (sanitizer) builds.
SILENCE_SEEN_WITHIN = 10 + 1 + 20


class Stream:
    """One GET /live/events, read as a browser's EventSource would: events split at blank lines."""

    def __init__(self, port, headers="", timeout=10):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=timeout)
        self.sock.sendall(f"GET /live/events HTTP/1.1\r\nHost: t\r\n{headers}\r\n".encode())
        self.buffer = b""
        while b"\r\n\r\n" not in self.buffer:
            self._read()
        head, _, self.buffer = self.buffer.partition(b"\r\n\r\n")
        self.head = head.decode()

    def _read(self):
        chunk = self.sock.recv(65536)
        if not chunk:
            raise EOFError("stream closed")
        self.buffer += chunk

    def next(self):
        """The next event as a dict of its fields (a comment or a bare retry is one too)."""
        while b"\n\n" not in self.buffer:
            self._read()
        block, _, self.buffer = self.buffer.partition(b"\n\n")
        fields = {}
        for line in block.decode().split("\n"):
            name, _, value = line.partition(":")
            fields[name or "comment"] = value[1:] if value.startswith(" ") else value
        return fields

    def next_event(self, kind):
        while True:
            e = self.next()
            if e.get("event") == kind:
                return e

    def close(self):
        self.sock.close()


def serve(test, sim, section, name="tavrix"):
    port = free_port()
    tavrix = test.start_tavrix(config_text(sim.link, 1, "127.0.0.1", port) + section, name=name)
    tavrix.wait_for_stderr(rf"^{STAMP}Listening and serving HTTP on 127\.0\.0\.1:{port}$")
    harness.wait_listening(port)
    return tavrix, port


def get(port, path, headers=None, method="GET"):
    client = harness.Http(port)
    try:
        return client.get(path, headers, method)
    finally:
        client.close()


def rss_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        return int(re.search(r"^VmRSS:\s+(\d+) kB", f.read(), re.M).group(1))


class StreamTest(harness.E2ETest):
    def test_every_stored_answer_once_in_order_as_sensors_shows_it(self):
        sim = start_devsim(self, "--names", 'T1;T2;Quote "q"')
        _, port = serve(self, sim, LIVE)
        stream = Stream(port)
        self.assertRegex(stream.head, r"^HTTP/1.1 200 OK\r\n")
        self.assertIn("\r\nContent-Type: text/event-stream\r\n", stream.head)
        self.assertIn("\r\nCache-Control: no-cache\r\n", stream.head)
        self.assertTrue(stream.head.endswith("\r\nConnection: close"), stream.head)
        self.assertNotIn("Content-Length", stream.head)
        self.assertEqual(stream.next(), {"retry": "5000"})
        self.assertEqual(stream.next()["event"], "state")

        events = [stream.next_event("readings") for _ in range(6)]
        ids = [int(e["id"]) for e in events]
        self.assertEqual(ids, list(range(ids[0], ids[0] + 6)), ids)
        # The newest event is what /sensors?limit=1 answers after that store, on one line; each
        # older one is the reading that many places down in the rings.
        while True:
            _, _, body = get(port, "/sensors?limit=1")
            newest = json.loads(body)
            newest_time = newest["T1"]["records"][0]["CreatedAt"]
            while json.loads(events[-1]["data"])["T1"]["records"][0]["CreatedAt"] < newest_time:
                events.append(stream.next_event("readings"))
            if json.loads(events[-1]["data"])["T1"]["records"][0]["CreatedAt"] == newest_time:
                break
        self.assertEqual(events[-1]["data"], body.decode())
        rings = json.loads(get(port, "/sensors")[2])
        for back, e in enumerate(reversed(events[-6:])):
            data = json.loads(e["data"])
            self.assertEqual(list(data), sorted(rings, key=lambda n: n.encode()))
            for name, sensor in data.items():
                self.assertEqual(sensor["records"], [rings[name]["records"][back]], (e["id"], name))
        stream.close()

    def test_every_subscriber_gets_every_answer_once_in_order(self):
        # Each event's delivery starts at another subscriber; none may be skipped or served twice.
        sim = start_devsim(self, "--names", "T1;T2")
        _, port = serve(self, sim, LIVE)
        streams = [Stream(port) for _ in range(50)]
        first = [int(s.next_event("readings")["id"]) for s in streams]
        last = max(first) + 4
        for s, start in zip(streams, first):
            ids = [start]
            while ids[-1] < last:
                ids.append(int(s.next_event("readings")["id"]))
            self.assertEqual(ids, list(range(start, last + 1)))
            s.close()

    def test_last_event_id_replays_what_the_rings_hold(self):
        sim = start_devsim(self, "--names", "T1;T2")
        _, port = serve(self, sim, LIVE)
        first = Stream(port, timeout=40)
        newest = 0
        while newest < 23:  # more answers than a ring holds
            newest = int(first.next_event("readings")["id"])
        first.close()
        for last, want_first in ((newest - 3, newest - 2), (1, newest - 19), (newest + 50, newest)):
            s = Stream(port, f"Last-Event-ID: {last}\r\n")
            s.next_event("state")
            got = int(s.next_event("readings")["id"])
            # The stream may already have stored more: the first id is the oldest held after `last`.
            self.assertEqual(got, want_first, last)
            self.assertEqual(int(s.next_event("readings")["id"]), got + 1)
            s.close()

    def test_a_silent_device_gives_state_events(self):
        sim = start_devsim(self, "--names", "T1")
        _, port = serve(self, sim, LIVE)
        harness.wait_until(lambda: json.loads(get(port, "/sensors")[2])["T1"]["records"], 10, "a reading")
        stream = Stream(port, timeout=SILENCE_SEEN_WITHIN)
        self.assertEqual(stream.next_event("state")["data"], '{"state":"answering"}')
        sim.process.proc.send_signal(signal.SIGUSR2)
        self.assertEqual(stream.next_event("state")["data"], '{"state":"silent"}')
        sim.process.proc.send_signal(signal.SIGUSR2)
        self.assertEqual(stream.next_event("state")["data"], '{"state":"answering"}')
        stream.next_event("readings")
        stream.close()

    def test_a_subscriber_that_never_reads_is_closed_and_memory_stays_flat(self):
        # Large events: 200 sensors (the device's lines stay under 1024 bytes).
        names = ";".join(f"S{i:03}" for i in range(200))
        sim = start_devsim(self, "--names", names, "--values", ";".join(["1"] * 200))
        tavrix, port = serve(self, sim, LIVE)
        reader = Stream(port, timeout=60)
        reader.next_event("readings")
        before = rss_kib(tavrix.proc.pid)
        stuck = socket.socket()
        stuck.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        stuck.connect(("127.0.0.1", port))
        stuck.sendall(b"GET /live/events HTTP/1.1\r\nHost: t\r\n\r\n")
        # The server closes it once 256 KiB wait unsent: the reset or the end shows in a read. The
        # kernel's send buffer is bounded too (about 128 KiB on Linux), so that takes about 14 of
        # these events (28 KB each); unbounded, it grows to megabytes and takes a hundred or more.
        closed = False
        for _ in range(40):
            if closed:
                break
            reader.next_event("readings")  # the others go on getting every event meanwhile
            try:
                stuck.setblocking(False)
                peek = stuck.recv(1, socket.MSG_PEEK)
                closed = peek == b""
            except BlockingIOError:
                pass
            except ConnectionResetError:
                closed = True
            if not closed and self._server_closed(tavrix.proc.pid, stuck.getsockname()[1], port):
                closed = True
        self.assertTrue(closed, "the stuck subscriber is still connected")
        # The sanitizer builds keep freed memory aside for a while: only the release build is measured.
        if os.environ.get("ABUSE_SCALE") == "full":
            after = rss_kib(tavrix.proc.pid)
            self.assertLess(after - before, 4096, (before, after))
        stuck.close()
        reader.close()

    @staticmethod
    def _server_closed(pid, client_port, server_port):
        """True when tavrix no longer has the connection to `client_port` (from /proc/net/tcp)."""
        wanted_local = f":{server_port:04X}"
        wanted_remote = f":{client_port:04X}"
        with open("/proc/net/tcp") as f:
            for line in f.read().splitlines()[1:]:
                parts = line.split()
                if parts[1].endswith(wanted_local) and parts[2].endswith(wanted_remote):
                    return parts[3] not in ("01",)  # 01: ESTABLISHED
        return True

    def test_other_answers_are_unaffected_while_1000_subscribers_are_connected(self):
        sim = start_devsim(self, "--names", "T1;T2")
        _, port = serve(self, sim, LIVE)
        selector = selectors.DefaultSelector()
        subscribers = []
        for _ in range(1000):
            s = socket.create_connection(("127.0.0.1", port), timeout=10)
            s.sendall(b"GET /live/events HTTP/1.1\r\nHost: t\r\n\r\n")
            subscribers.append(s)
        for s in subscribers:
            s.setblocking(False)
            selector.register(s, selectors.EVENT_READ, bytearray())
        # Each of them gets a readings event with an id, while /sensors answers every time.
        deadline = time.monotonic() + 30
        seen = set()
        answers = 0
        while len(seen) < len(subscribers) and time.monotonic() < deadline:
            for key, _ in selector.select(timeout=0.2):
                key.data.extend(key.fileobj.recv(65536))
                if re.search(rb"\nid: \d+\nevent: readings\n", key.data):
                    seen.add(key.fileobj)
            status, _, body = get(port, "/sensors?limit=1")
            self.assertEqual(status, 200)
            self.assertIn(b'"T1"', body)
            answers += 1
        self.assertEqual(len(seen), len(subscribers))
        self.assertGreater(answers, 0)
        for s in subscribers:
            s.close()


# Requests whose answers must not change without the new sections.
REQUESTS = [
    ("GET", "/sensors?limit=0", ""),
    ("GET", "/sensors?limit=0", f"Origin: {ORIGIN}\r\n"),
    ("GET", "/sensors/T1?limit=0", f"Origin: {ORIGIN}\r\n"),
    ("GET", "/swagger/doc.json", ""),
    ("GET", "/swagger/doc.json", f"Origin: {ORIGIN}\r\n"),
    ("GET", "/nowhere", ""),
    ("GET", "/live/", ""),
    ("GET", "/live", ""),
    ("GET", "/live/events", ""),
    ("GET", "/live/uPlot.min.css", ""),
    ("OPTIONS", "/sensors", f"Origin: {ORIGIN}\r\nAccess-Control-Request-Method: GET\r\n"),
    ("OPTIONS", "/sensors", "Origin: http://other.example\r\nAccess-Control-Request-Method: GET\r\n"),
]


class SectionsAbsentTest(harness.E2ETest):
    """The program without the sections, with them off, and on: the first two answer and log alike;
    CORS changes only the allowed origin's answers."""

    def run_once(self, sim, section, name, requests):
        tavrix, port = serve(self, sim, section, name)
        harness.wait_until(lambda: json.loads(get(port, "/sensors")[2]).get("T1", {}).get("records"),
                           10, "a reading")
        answers = {}
        with socket.create_connection(("127.0.0.1", port), timeout=5) as sock:
            for method, path, headers in requests:
                answers[(method, path, headers)] = raw_exchange(sock, method, path, headers)
        # A redirect leaves no line; every other answer does, just after it was written.
        logged = sum(1 for a in answers.values() if not a.startswith(b"HTTP/1.1 301 "))

        def table_lines():
            # Not the waits' own requests.
            return [line for line in tavrix.stdout().splitlines() if not re.search(r'\| GET +"/sensors"$', line)]
        harness.wait_until(lambda: len(table_lines()) >= logged, 5, f"the log lines ({logged}): {table_lines()}")
        tavrix.stop()
        log = [re.sub(r"\d{4}/\d\d/\d\d - \d\d:\d\d:\d\d \| (\d+) \| +\S+ \|", r"STAMP | \1 | ELAPSED |", line)
               for line in table_lines()]
        entries = re.sub(rf"(?m)^{STAMP}", "", tavrix.stderr()).replace(f":{port}", ":PORT")
        return answers, log, entries

    def test_without_the_sections_nothing_changes(self):
        sim = start_devsim(self, "--names", "T1;T2", "--values", "1;2")
        absent = self.run_once(sim, "", "absent", REQUESTS)
        off = self.run_once(sim, "Live:\n  Enabled: false\nCors:\n  AllowOrigins: []\n", "off", REQUESTS)
        self.assertEqual(off, absent)
        answers, log, entries = absent
        no_route = answers[("GET", "/nowhere", "")]
        self.assertTrue(no_route.endswith(b"\r\n\r\n404 page not found"), no_route)
        for key in (("GET", "/live/", ""), ("GET", "/live", ""), ("GET", "/live/events", ""),
                    ("OPTIONS", "/sensors", f"Origin: {ORIGIN}\r\nAccess-Control-Request-Method: GET\r\n")):
            self.assertEqual(answers[key], no_route, key)
        self.assertNotIn(b"Access-Control", b"".join(answers.values()))

        # On: the API document is the same, and only the allowed origin's answers gain CORS fields.
        streamless = [r for r in REQUESTS if r[1] != "/live/events"]
        on_answers, on_log, on_entries = self.run_once(sim, LIVE + CORS, "on", streamless)
        self.assertEqual(on_entries, entries)
        for (method, path, headers), answer in on_answers.items():
            if path.startswith("/live"):
                continue
            if ORIGIN in headers:
                want = answers[(method, path, headers)]
                if method == "GET":
                    self.assertEqual(answer.replace(f"\r\nAccess-Control-Allow-Origin: {ORIGIN}\r\nVary: Origin".encode(), b""),
                                     want, path)
                    self.assertIn(f"\r\nAccess-Control-Allow-Origin: {ORIGIN}\r\n".encode(), answer)
                else:
                    self.assertRegex(answer, rb"^HTTP/1.1 204 No Content\r\n")
                    self.assertIn(f"\r\nAccess-Control-Allow-Origin: {ORIGIN}\r\n".encode(), answer)
                    self.assertIn(b"\r\nAccess-Control-Allow-Methods: GET\r\n", answer)
                    self.assertIn(b"\r\nAccess-Control-Allow-Headers: Last-Event-ID, Cache-Control\r\n", answer)
                    self.assertIn(b"\r\nAccess-Control-Max-Age: 600\r\n", answer)
            else:
                self.assertEqual(answer, answers[(method, path, headers)], path)
        self.assertRegex(on_answers[("GET", "/live/", "")], rb"^HTTP/1.1 200 OK\r\nContent-Type: text/html")
        self.assertRegex(on_answers[("GET", "/live", "")], rb"^HTTP/1.1 301 .*\r\nLocation: /live/\r\n")
        # The preflight is logged like any request.
        self.assertTrue(any(re.search(r'\| 204 \|.*OPTIONS +"/sensors"', l) for l in on_log), on_log)
