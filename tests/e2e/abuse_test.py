"""Clients misbehaving on loopback: many idle connections, slowloris, malformed and oversized
requests, clients that vanish mid-answer, and the server running out of file descriptors.

ABUSE_SCALE=full (release build) takes the full counts and checks resident memory; "light" (the
sanitizer builds) takes fewer, since those builds are several times slower and their allocators
keep freed memory on purpose. Figures go to standard output.
"""

import asyncio
import os
import re
import resource
import socket
import statistics
import subprocess
import threading
import time
import unittest

import clients
import framing
import harness
from device_sim import start_devsim
from harness import STAMP, config_text, free_port

FULL = os.environ.get("ABUSE_SCALE", "light") == "full"
IDLE_CLIENTS_BIN = os.environ.get("IDLE_CLIENTS_BIN", "")
RAW_REQUESTS_BIN = os.environ.get("RAW_REQUESTS_BIN", "")

IDLE_CONNECTIONS = 10_000 if FULL else 2_000
SLOWLORIS_CLIENTS = 1_000 if FULL else 300
MALFORMED_REQUESTS = 100_000 if FULL else 10_000
VANISHING_CLIENTS = 200 if FULL else 50
# Descriptors for a tavrix that holds IDLE_CONNECTIONS, with room for its own.
ROOMY_NOFILE = IDLE_CONNECTIONS + 1_000
# The starved server of the descriptor test and the clients that starve it.
STARVED_NOFILE = 256
STARVING_CLIENTS = 1_000
# The server of the idle-connection reuse test, and the idle connections opened beyond its limit.
REUSE_NOFILE = 128
REUSE_EXTRA = 40
# Stalled requests: connections, and what each sends of its request: a head of 100 fields (16 KiB in
# all, both at their limits) announcing a 64 KiB body, then most of that body.
STALLED_CONNECTIONS = 300 if FULL else 50
STALLED_HEAD_FIELDS = 98
STALLED_BODY_SENT = 60_000
# What a stalled request may hold besides twice the bytes it sent: its coroutines, its parser and
# the slack of the read buffer, which grows by doubling.
STALLED_FIXED_KIB = 32
# The floods of chunk metadata: connections of each kind, and what each offers to send.
FLOOD_CONNECTIONS = 16 if FULL else 4
FLOOD_BYTES = (16 if FULL else 2) * 1024 * 1024
# The most a connection's read buffer holds; a flooding connection may cost that much at most.
READ_BUFFER_LIMIT_KIB = 32
# What the process may grow by besides: the connections' sockets, coroutines and parsers.
FLOOD_SLACK_KIB = 2048
# Resident memory an idle keep-alive connection may cost (release build): its socket and a few
# hundred bytes of state, no coroutine or buffers.
IDLE_CONNECTION_KIB = 1.0
# What the server may keep of a burst of idle connections once they have closed: the reactor keeps
# its per-socket records (under 200 bytes each) for reuse; everything else goes back.
KEPT_AFTER_BURST_KIB = 2048


def nofile_limit(limit):
    """A preexec function giving the child `limit` descriptors (within the hard limit), as its soft
    and hard limit both: tavrix raises its soft limit to the hard one."""
    def apply():
        _, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
        resource.setrlimit(resource.RLIMIT_NOFILE, (min(limit, hard), min(limit, hard)))
    return apply


def unread_bytes(port):
    """Bytes that wait in the receive queues of the server's side of its connections on `port`."""
    total = 0
    with open("/proc/net/tcp") as f:
        next(f)
        for line in f:
            fields = line.split()
            local_port = int(fields[1].split(":")[1], 16)
            if local_port == port and fields[3] == "01":  # established
                total += int(fields[4].split(":")[1], 16)
    return total


def closed_by_peer(sock):
    """Whether the other end closed `sock`, without waiting."""
    sock.setblocking(False)
    try:
        return sock.recv(1, socket.MSG_PEEK) == b""
    except BlockingIOError:
        return False
    except ConnectionResetError:
        return True


def raise_own_nofile(wanted):
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    if soft < wanted:
        if hard < wanted:
            raise unittest.SkipTest(f"needs {wanted} descriptors, the hard limit is {hard}")
        resource.setrlimit(resource.RLIMIT_NOFILE, (wanted, hard))


def has_vptr_check(path):
    with open(path, "rb") as f:
        return b"__ubsan_handle_dynamic_type_cache_miss" in f.read()


def figure(text):
    print(f"FIGURE {text}", flush=True)


class AbuseTest(harness.E2ETest):
    def start_program(self, nofile=None):
        self.sim = start_devsim(self)
        self.port = free_port()
        self.tavrix = self.start_tavrix(config_text(self.sim.link, 1, "127.0.0.1", self.port),
                                        preexec_fn=nofile_limit(nofile) if nofile else None)
        self.tavrix.wait_for_stderr(rf"^{STAMP}Listening and serving HTTP on 127\.0\.0\.1:{self.port}$")
        harness.wait_listening(self.port)
        harness.wait_until(lambda: clients.get(self.port, "/sensors/T1")[0] == 200, 10, "the sensors")
        return self.tavrix

    @property
    def pid(self):
        return self.tavrix.proc.pid

    def assert_descriptors_back(self, baseline, what):
        harness.wait_until(lambda: clients.open_descriptors(self.pid) <= baseline, 10,
                           f"the descriptors of {what} to be closed "
                           f"({clients.open_descriptors(self.pid)} open, {baseline} before)")

    def assert_alive_and_unhurt(self):
        self.assertIsNone(self.tavrix.proc.poll(), "tavrix ended")
        self.assertEqual(clients.get(self.port, "/sensors/T1?limit=1")[0], 200)
        self.assertNotIn("[Recovery]", self.tavrix.stderr())
        self.assertNotRegex(self.tavrix.stdout(), r"\| 5\d\d \|", "no 5xx in the request log")


class ConnectionsTest(AbuseTest):
    def test_idle_keep_alive_connections_leave_a_new_client_answered_promptly(self):
        raise_own_nofile(ROOMY_NOFILE)
        self.start_program(nofile=ROOMY_NOFILE)
        baseline = clients.open_descriptors(self.pid)
        run = subprocess.run([IDLE_CLIENTS_BIN, str(self.port), str(IDLE_CONNECTIONS), str(self.pid)],
                             capture_output=True, text=True, timeout=120)
        print(run.stdout, run.stderr, flush=True)
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertIn(f"idle keep-alive connections: {IDLE_CONNECTIONS}\n", run.stdout)
        took = float(re.search(r"new client answered: yes in ([\d.]+) ms", run.stdout).group(1))
        figure(f"{IDLE_CONNECTIONS} idle connections: new client answered in {took:.2f} ms")
        self.assertLess(took, 1000)
        before, with_them = map(int, re.search(r"(\d+) KiB before, (\d+) KiB with them", run.stdout).groups())
        after = int(re.search(r"(\d+) KiB after they closed", run.stdout).group(1))
        each = (with_them - before) / IDLE_CONNECTIONS
        figure(f"{IDLE_CONNECTIONS} idle connections: resident memory {before} KiB before, {with_them} KiB with "
               f"them ({each:.2f} KiB each), {after} KiB after they closed")
        if FULL:
            self.assertLessEqual(each, IDLE_CONNECTION_KIB, "resident memory per idle connection")
            self.assertLess(after - before, KEPT_AFTER_BURST_KIB, "resident memory kept after the burst")
        self.assert_descriptors_back(baseline, "the idle connections")
        self.assert_alive_and_unhurt()

    def test_slowloris_clients_do_not_slow_down_normal_clients(self):
        raise_own_nofile(SLOWLORIS_CLIENTS + 200)
        self.start_program(nofile=SLOWLORIS_CLIENTS + 200)
        baseline = clients.open_descriptors(self.pid)
        normal_alone, normal_beside, held = asyncio.run(self.slowloris(self.port))

        def p(latencies, q):
            return sorted(latencies)[int(q * (len(latencies) - 1))] * 1000
        alone, beside = statistics.median(normal_alone) * 1000, statistics.median(normal_beside) * 1000
        figure(f"{SLOWLORIS_CLIENTS} slowloris clients: normal GET /sensors median {beside:.2f} ms, "
               f"p99 {p(normal_beside, 0.99):.2f} ms, max {max(normal_beside) * 1000:.2f} ms "
               f"({len(normal_beside)} requests); alone median {alone:.2f} ms, "
               f"p99 {p(normal_alone, 0.99):.2f} ms")
        self.assertEqual(held, SLOWLORIS_CLIENTS, "every slowloris connection was still open")
        self.assertLess(beside, 5 * alone + 5, "the median of normal requests stayed near its own")
        self.assertLess(max(normal_beside), 1.0)
        self.assert_descriptors_back(baseline, "the slowloris connections")
        self.assert_alive_and_unhurt()

    async def slowloris(self, port, seconds=8, byte_every=2.0):
        """Latencies of normal GETs alone and beside slow clients; how many slow ones stayed."""
        request = b"GET /sensors HTTP/1.1\r\nHost: t\r\nUser-Agent: slow\r\n"

        async def normal(duration):
            reader, writer = await asyncio.open_connection("127.0.0.1", port)
            latencies = []
            end = time.monotonic() + duration
            while time.monotonic() < end:
                started = time.monotonic()
                writer.write(b"GET /sensors HTTP/1.1\r\nHost: t\r\n\r\n")
                head = await asyncio.wait_for(reader.readuntil(b"\r\n\r\n"), 5)
                length = int(re.search(rb"(?i)content-length: *(\d+)", head).group(1))
                await asyncio.wait_for(reader.readexactly(length), 5)
                latencies.append(time.monotonic() - started)
            writer.close()
            return latencies

        async def slow(index, stop):
            reader, writer = await asyncio.open_connection("127.0.0.1", port)
            # Start at different moments so that the bytes do not all come at once.
            sent = 0
            await asyncio.sleep(byte_every * index / SLOWLORIS_CLIENTS)
            try:
                while not stop.is_set():
                    writer.write(request[sent % len(request):sent % len(request) + 1])
                    sent += 1
                    try:
                        await asyncio.wait_for(stop.wait(), byte_every)
                    except asyncio.TimeoutError:
                        pass
                # Still open and unanswered: the server waits for the rest of the head.
                try:
                    await asyncio.wait_for(reader.read(1), 0.05)
                    return False
                except asyncio.TimeoutError:
                    return True
            finally:
                writer.close()

        alone = await normal(2)
        stop = asyncio.Event()
        slow_tasks = [asyncio.create_task(slow(i, stop)) for i in range(SLOWLORIS_CLIENTS)]
        await asyncio.sleep(byte_every)  # every slow client connected and started dripping
        beside = await normal(seconds)
        stop.set()
        held = sum(await asyncio.gather(*slow_tasks))
        return alone, beside, held

    def test_running_out_of_descriptors_backs_off_and_recovers(self):
        if has_vptr_check(harness.TAVRIX_BIN):
            self.skipTest("UBSan's vptr check probes memory through a new pipe, so a process out of "
                          "descriptors gets false reports from it")
        raise_own_nofile(STARVING_CLIENTS + 200)
        self.start_program(nofile=STARVED_NOFILE)
        socks = []
        try:
            # Each in the middle of a request, so none is idle and none can be closed to make room.
            for _ in range(STARVING_CLIENTS):
                socks.append(socket.create_connection(("127.0.0.1", self.port), timeout=5))
                socks[-1].sendall(b"GET /sensors HTTP/1.1\r\n")
            retry = rf"^{STAMP}http: Accept error: accept tcp 127\.0\.0\.1:{self.port}: accept: too many open files; retrying in "
            self.tavrix.wait_for_stderr(retry + "1s$", timeout=10)
        finally:
            for s in socks:
                s.close()
        recovered_at = time.monotonic()
        harness.wait_until(lambda: self.answered(), 10, "an answer after the clients left")
        figure(f"descriptors: answered {time.monotonic() - recovered_at:.3f} s after "
               f"{STARVING_CLIENTS} clients left a server limited to {STARVED_NOFILE}")

        pauses = re.findall(retry + r"(\S+)$", self.tavrix.stderr(), re.M)
        doubling = ["5ms", "10ms", "20ms", "40ms", "80ms", "160ms", "320ms", "640ms", "1s"]
        self.assertEqual(pauses[0], "5ms")
        # Pauses go on doubling up to the cap, or start again at 5ms: each connection the server
        # takes resets the back-off (one whose head had not been read yet may still be closed to
        # make room, or a client that left frees one), and the next run may begin.
        for before, after in zip(pauses, pauses[1:]):
            step = doubling.index(before)
            self.assertIn(after, {"5ms", doubling[min(step + 1, len(doubling) - 1)]}, pauses)
        self.assert_alive_and_unhurt()

    def answered(self):
        try:
            return clients.get(self.port, "/sensors/T1?limit=1", timeout=2)[0] == 200
        except OSError:
            return False

    def test_idle_connections_at_the_descriptor_limit_make_room_for_new_clients(self):
        if has_vptr_check(harness.TAVRIX_BIN):
            self.skipTest("UBSan's vptr check probes memory through a new pipe, so a process out of "
                          "descriptors gets false reports from it")
        raise_own_nofile(REUSE_NOFILE + REUSE_EXTRA + 200)
        self.start_program(nofile=REUSE_NOFILE)
        # Idle from their start, in this order: more than the server has descriptors for.
        socks = [socket.create_connection(("127.0.0.1", self.port), timeout=5)
                 for _ in range(REUSE_NOFILE + REUSE_EXTRA)]
        try:
            started = time.monotonic()
            status = clients.get(self.port, "/sensors/T1?limit=1", timeout=5)[0]
            took = time.monotonic() - started
            closed = [closed_by_peer(s) for s in socks]
        finally:
            for s in socks:
                s.close()
        count = sum(closed)
        figure(f"descriptors: {len(socks)} idle connections to a server limited to {REUSE_NOFILE}; "
               f"{count} closed to make room, a new client answered in {took * 1000:.1f} ms")
        self.assertEqual(status, 200)
        self.assertLess(took, 1.0)
        self.assertGreaterEqual(count, REUSE_EXTRA)
        self.assertEqual(closed, [True] * count + [False] * (len(socks) - count),
                         "the connections closed are the oldest idle ones")
        self.assertNotIn("Accept error", self.tavrix.stderr())
        self.assert_alive_and_unhurt()


def malformed_cases():
    """The requests of the malformed-request test: what, raw bytes, the statuses it may get."""
    long_value = "v" * 20_000
    many_fields = "".join(f"X-F{i}: {i}\r\n" for i in range(2_000))
    ranges = ",".join(f"{i}-{i}" for i in range(0, 2_000, 2))
    close = "Connection: close\r\n"
    cases = [
        ("bad request line", b"GARBAGE\r\n\r\n", {400}),
        ("no target", b"GET HTTP/1.1\r\nHost: t\r\n\r\n", {400}),
        ("bad method characters", b"G(T /sensors HTTP/1.1\r\nHost: t\r\n\r\n", {400}),
        ("unknown version", b"GET /sensors HTTP/9.9\r\nHost: t\r\n\r\n", {400, 505}),
        ("NUL in the target", b"GET /sen\x00sors HTTP/1.1\r\nHost: t\r\n\r\n", {400}),
        ("NUL in a header value", b"GET /sensors HTTP/1.1\r\nHost: t\r\nX: a\x00b\r\n\r\n", {400}),
        ("NUL in a header name", b"GET /sensors HTTP/1.1\r\nHost: t\r\nX\x00Y: 1\r\n\r\n", {400}),
        ("invalid percent-escape", b"GET /sensors/%zz HTTP/1.1\r\nHost: t\r\n\r\n", {400}),
        ("cut percent-escape", b"GET /sensors/T% HTTP/1.1\r\nHost: t\r\n\r\n", {400}),
        ("escaped NUL in the path", f"GET /sensors/T%00 HTTP/1.1\r\nHost: t\r\n{close}\r\n".encode(), {400, 404}),
        ("huge header value", f"GET /sensors HTTP/1.1\r\nHost: t\r\nX-Big: {long_value}\r\n\r\n".encode(), {431}),
        ("too many header fields", f"GET /sensors HTTP/1.1\r\nHost: t\r\n{many_fields}\r\n".encode(), {431}),
        ("huge target", f"GET /sensors/{long_value} HTTP/1.1\r\nHost: t\r\n\r\n".encode(), {414, 431}),
        ("absurd body length", b"GET /sensors HTTP/1.1\r\nHost: t\r\nContent-Length: 99999999999999999999\r\n\r\n", {400, 413}),
        ("large body", b"GET /sensors HTTP/1.1\r\nHost: t\r\nContent-Length: 1000000\r\n\r\n", {413}),
        ("bad body length", b"GET /sensors HTTP/1.1\r\nHost: t\r\nContent-Length: abc\r\n\r\n", {400}),
        ("bad chunk", b"GET /sensors HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", {400}),
        ("header line without colon", b"GET /sensors HTTP/1.1\r\nHost: t\r\nNoColon\r\n\r\n", {400}),
        ("absurd limit", f"GET /sensors?limit=99999999999999999999999999 HTTP/1.1\r\nHost: t\r\n{close}\r\n".encode(), {200}),
        ("absurd range start", f"GET /swagger/swagger-ui.css HTTP/1.1\r\nHost: t\r\nRange: bytes=99999999999999999999999-\r\n{close}\r\n".encode(), {200, 416}),
        ("range past the end", f"GET /swagger/swagger-ui.css HTTP/1.1\r\nHost: t\r\nRange: bytes=999999999-\r\n{close}\r\n".encode(), {416}),
        ("empty suffix range", f"GET /swagger/swagger-ui.css HTTP/1.1\r\nHost: t\r\nRange: bytes=-0\r\n{close}\r\n".encode(), {200, 416}),
        ("backwards range", f"GET /swagger/swagger-ui.css HTTP/1.1\r\nHost: t\r\nRange: bytes=9-1\r\n{close}\r\n".encode(), {200, 416}),
        ("a thousand ranges", f"GET /swagger/swagger-ui.css HTTP/1.1\r\nHost: t\r\nRange: bytes={ranges}\r\n{close}\r\n".encode(), {200, 206, 416}),
        ("garbage range", f"GET /swagger/swagger-ui.css HTTP/1.1\r\nHost: t\r\nRange: lines=\x7f\xff\r\n{close}\r\n".encode("latin-1"), {200, 400, 416}),
        ("dot segments", f"GET /swagger/../../../../etc/passwd HTTP/1.1\r\nHost: t\r\n{close}\r\n".encode(), {301, 400, 404}),
        ("bad prefix header", f"GET /sensors/ HTTP/1.1\r\nHost: t\r\nX-Forwarded-Prefix: /../..//%zz\x7f\r\n{close}\r\n".encode(), {301, 400}),
        ("binary noise", bytes(range(256)) * 4, {400}),
        ("unterminated chunk extension", b"GET /sensors HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\n5;"
         + b"a" * 8192, {400}),
        ("unterminated trailer", b"GET /sensors HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\n0\r\nX-T: "
         + b"a" * 20_000, {431}),
        ("transfer coding not ending in chunked", b"GET /sensors HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked, identity\r\n"
         b"Content-Length: 5\r\n\r\nGET /", {400}),
        ("unknown transfer coding", b"GET /sensors HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: br, chunked\r\n\r\n0\r\n\r\n", {501}),
        ("no Host", b"GET /sensors HTTP/1.1\r\n\r\n", {400}),
        ("two Hosts", b"GET /sensors HTTP/1.1\r\nHost: a\r\nHost: a\r\n\r\n", {400}),
        ("Host with a path", b"GET /sensors HTTP/1.1\r\nHost: a/b\r\n\r\n", {400}),
    ]
    return cases


class RequestsTest(AbuseTest):
    def test_malformed_and_oversized_requests_get_clean_answers_and_memory_stays_flat(self):
        self.start_program()
        cases = malformed_cases()
        files = []
        for i, (_, data, _) in enumerate(cases):
            path = os.path.join(self.dir, f"case{i:02}")
            with open(path, "wb") as f:
                f.write(data)
            files.append(path)

        def send(total):
            run = subprocess.run([RAW_REQUESTS_BIN, str(self.port), str(total), "16", *files],
                                 capture_output=True, text=True, timeout=600)
            self.assertEqual(run.returncode, 0, run.stderr)
            got = {}
            for index, status, count in re.findall(r"(?m)^case (\d+) (-?\d+) (\d+)$", run.stdout):
                got.setdefault(int(index), {})[int(status)] = int(count)
            return got, run.stdout.strip().splitlines()[-1]

        # A first round warms the allocator and the caches; memory is compared after it.
        warm, _ = send(len(cases) * 20)
        before = clients.resident_kib(self.pid)
        got, summary = send(MALFORMED_REQUESTS)
        after = clients.resident_kib(self.pid)
        figure(f"malformed requests: {summary}; resident memory {before} KiB before, {after} KiB after")

        for i, (what, _, allowed) in enumerate(cases):
            with self.subTest(what):
                self.assertEqual((set(warm.get(i, {})) | set(got.get(i, {}))) - allowed, set(),
                                 f"statuses {got.get(i)} ({allowed} allowed)")
        self.assertEqual(sum(sum(c.values()) for c in got.values()), MALFORMED_REQUESTS)
        if FULL:
            self.assertLess(after - before, max(1024, before // 100),
                            f"resident memory grew from {before} to {after} KiB")
        self.assert_alive_and_unhurt()

    def test_clients_that_vanish_mid_answer_leave_reports_only(self):
        self.start_program()
        baseline = clients.open_descriptors(self.pid)
        path = "/swagger/swagger-ui-bundle.js.map"

        def vanish():
            with socket.socket() as s:
                # A small window, so that most of the answer is still ours when the client goes.
                s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
                s.settimeout(5)
                s.connect(("127.0.0.1", self.port))
                s.sendall(f"GET {path} HTTP/1.1\r\nHost: t\r\nCookie: secret\r\n\r\n".encode())
                self.assertTrue(s.recv(1024).startswith(b"HTTP/1.1 200"))
                # Gone without a word: a reset, not an orderly close.
                s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, b"\x01\x00\x00\x00\x00\x00\x00\x00")

        vanish()
        first = clients.resident_kib(self.pid, "RssAnon")
        for _ in range(VANISHING_CLIENTS - 1):
            vanish()
        self.assert_descriptors_back(baseline, "the vanished clients")
        last = clients.resident_kib(self.pid, "RssAnon")

        harness.wait_until(lambda: self.tavrix.stdout().count(f'"{path}"') == VANISHING_CLIENTS, 10,
                           "a request log line per vanished client")
        lines = [l for l in self.tavrix.stdout().splitlines() if f'"{path}"' in l]
        self.assertEqual({re.search(r"\| (\d{3}) \|", l).group(1) for l in lines}, {"200"})
        reports = re.findall(r"\n\n\x1b\[31m" + STAMP + r"write tcp 127\.0\.0\.1:\d+->127\.0\.0\.1:\d+: write: "
                             r"(broken pipe|connection reset by peer)\n"
                             rf"GET {re.escape(path)} HTTP/1\.1\r\nHost: t\r\nCookie: \*\x1b\[0m\n",
                             self.tavrix.stderr())
        errors = re.findall(r"(?m)^Error #01: write tcp .*: write: (broken pipe|connection reset by peer)$",
                            self.tavrix.stdout())
        figure(f"vanishing clients: {len(reports)} of {VANISHING_CLIENTS} met a broken connection; "
               f"anonymous resident memory {first} KiB after the first, {last} KiB after the last")
        self.assertGreater(len(reports), VANISHING_CLIENTS // 2)
        self.assertEqual(len(errors), len(reports), "each report also in the request log")
        self.assertNotIn("secret", self.tavrix.stderr())
        if FULL:
            self.assertLess(last - first, 512, f"anonymous memory grew from {first} to {last} KiB")
        self.assert_alive_and_unhurt()


class FramingTest(AbuseTest):
    def test_requests_whose_framing_is_in_doubt_are_refused_and_closed(self):
        self.start_program()
        for what, data, statuses, closed in framing.framing_cases():
            with self.subTest(what):
                self.assertEqual(framing.exchange(self.port, data), (statuses, closed))
        self.assertNotIn('"/smuggled"', self.tavrix.stdout(), "a smuggled request was served")
        self.assert_alive_and_unhurt()

    def test_a_body_that_waits_for_100_continue_gets_it(self):
        self.start_program()
        expect = ["Host: t", "Expect: 100-continue"]
        self.assertEqual(framing.continue_exchange(self.port, expect + ["Content-Length: 5"], b"hello"), [100, 200])
        self.assertEqual(framing.continue_exchange(self.port, expect + ["Transfer-Encoding: chunked"], b"0\r\n\r\n"),
                         [100, 200])
        # Too large a body is refused at once; no body, or HTTP/1.0, gets no interim answer.
        self.assertEqual(framing.continue_exchange(self.port, expect + ["Content-Length: 1000000"], b""), [413])
        self.assertEqual(framing.exchange(self.port, framing.head(*expect, "Connection: close")), ([200], True))
        self.assertEqual(framing.exchange(self.port, framing.head("Expect: 100-continue", "Content-Length: 5",
                                                                  version="1.0") + b"hello"), ([200], True))
        self.assert_alive_and_unhurt()

    def test_floods_of_chunk_metadata_leave_memory_within_the_caps(self):
        self.start_program()
        start = framing.head("Host: t", "Transfer-Encoding: chunked")
        floods = [(start + b"5;", b"a", 400), (start + b"0\r\nX-T: ", b"a", 431)]
        for start_bytes, filler, _ in floods:  # warms the allocator and the connection path
            framing.flood(self.port, start_bytes, filler, 64 * 1024)
        before = clients.resident_kib(self.pid, "VmHWM")

        results = []
        lock = threading.Lock()

        def run(start_bytes, filler, expected):
            result = framing.flood(self.port, start_bytes, filler, FLOOD_BYTES)
            with lock:
                results.append((expected, *result))

        threads = [threading.Thread(target=run, args=flood) for flood in floods for _ in range(FLOOD_CONNECTIONS)]
        for t in threads:
            t.start()
        for t in threads:
            t.join(timeout=120)
        after = clients.resident_kib(self.pid, "VmHWM")

        taken = sum(sent for _, _, sent in results)
        figure(f"chunk metadata floods: {len(results)} connections offered {FLOOD_BYTES // 1024} KiB each of an "
               f"unterminated chunk extension or trailer; the sockets took {taken // 1024} KiB in all before the "
               f"refusals ended them; peak resident memory {before} KiB before, {after} KiB after")
        self.assertEqual(len(results), len(threads))
        for expected, status, _ in results:
            self.assertEqual(status, expected)
        if FULL:
            cap = len(threads) * READ_BUFFER_LIMIT_KIB + FLOOD_SLACK_KIB
            self.assertLess(after - before, cap, f"peak resident memory grew from {before} to {after} KiB")
        self.assert_alive_and_unhurt()

    def test_stalled_requests_hold_about_what_they_sent(self):
        raise_own_nofile(STALLED_CONNECTIONS + 200)
        self.start_program(nofile=STALLED_CONNECTIONS + 200)
        # 16 KiB of head in 98 fields besides Host and Content-Length, within both limits.
        value = "v" * ((16 * 1024 - 200) // STALLED_HEAD_FIELDS - 12)
        fields = [f"X-F{i:02}: {value}" for i in range(STALLED_HEAD_FIELDS)]
        head = framing.head("Host: t", "Content-Length: 65536", *fields)
        sent = len(head) + STALLED_BODY_SENT

        # A head of thousands of tiny fields, the cheapest way to many stored fields, is refused.
        tiny = framing.head("Host: t", "Content-Length: 65536", *(["a:"] * 4_000))
        self.assertEqual(framing.exchange(self.port, tiny), ([431], True))

        before = clients.resident_kib(self.pid)
        socks = []
        try:
            for _ in range(STALLED_CONNECTIONS):
                s = socket.create_connection(("127.0.0.1", self.port), timeout=5)
                s.sendall(head + b"b" * STALLED_BODY_SENT)
                socks.append(s)
            harness.wait_until(lambda: unread_bytes(self.port) == 0, 20, "the server to read every stalled request")
            with_them = clients.resident_kib(self.pid)
            waiting = [s for s in socks if not closed_by_peer(s)]
        finally:
            for s in socks:
                s.close()
        each = (with_them - before) / STALLED_CONNECTIONS
        bound = 2 * sent / 1024 + STALLED_FIXED_KIB
        figure(f"stalled requests: {STALLED_CONNECTIONS} connections sent {sent / 1024:.0f} KiB each (a head of "
               f"{len(head) // 1024} KiB in {STALLED_HEAD_FIELDS + 2} fields, and {STALLED_BODY_SENT} of its "
               f"65536 body bytes); resident memory {before} KiB before, {with_them} KiB with them "
               f"({each:.1f} KiB each, {bound:.0f} allowed)")
        self.assertEqual(len(waiting), STALLED_CONNECTIONS, "every stalled request still waited")
        if FULL:
            self.assertLessEqual(each, bound, "resident memory per stalled request")
        self.assert_alive_and_unhurt()


if __name__ == "__main__":
    unittest.main()
