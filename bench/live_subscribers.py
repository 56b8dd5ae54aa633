#!/usr/bin/env python3
"""bench/live_subscribers.py PORT COUNT EVENTS PID [READERS]: holds COUNT subscribers of GET
/live/events on 127.0.0.1:PORT, then times EVENTS readings events at each of them.

Prints one JSON object: the subscribers held, the server's (PID) resident memory before and with
them, and each event's delay at each subscriber as p50, p99 and the most, three ways:
- from the store: from the event's first delivery (the earliest moment any subscriber's socket
  received it) to the moment each subscriber's socket received it, both as the kernel stamped the
  bytes' arrival (SO_TIMESTAMPNS). The first delivery comes right after the store (the server's
  wake, one encoding and one write later), so this leaves out that much;
- from the reading's time (CreatedAt: the poll's start, so the device's answer time is in it) to
  the same arrival at the socket;
- from CreatedAt to the moment the reader got the bytes: READERS processes (2) share the sockets,
  each reading its own in turn, so the later sockets of an event also wait for their reader.
"""

import datetime
import json
import os
import re
import select
import socket
import statistics
import sys
import struct
import tempfile
import time

CONNECT_BATCH = 500
DEADLINE = 120.0
CREATED = re.compile(rb'"CreatedAt":"([^"]+)"')
EVENT_ID = re.compile(rb"(?:^|\n)id: (\d+)\nevent: readings\n")
# Linux's socket option and control message for the kernel's receive time (struct timespec), on
# x86-64 and arm64; Python names neither.
SO_TIMESTAMPNS = 35
TIMESPEC = struct.Struct("@qq")


def rss_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        return int(re.search(r"^VmRSS:\s+(\d+) kB", f.read(), re.M).group(1))


def reading_time(text):
    """Seconds since the epoch of an RFC 3339 time (up to 9 decimals)."""
    text = text.decode()
    m = re.fullmatch(r"(.*T\d\d:\d\d:\d\d)(\.\d+)?(Z|[+-]\d\d:\d\d)", text)
    base = datetime.datetime.fromisoformat(m.group(1) + ("+00:00" if m.group(3) == "Z" else m.group(3)))
    return base.timestamp() + float(m.group(2) or 0)


def cpu_seconds(pid):
    """User and system time of the process so far."""
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def percentile(values, p):
    values = sorted(values)
    return values[min(len(values) - 1, int(len(values) * p))] if values else None


def reader(port, count, events, ready_w, go_r):
    """One reader's share: connects, says how many got their first event and the newest id seen,
    waits for the go (the first id to time after), then gives its delays."""
    poller = select.epoll()
    socks = {}
    pending = {}  # fd -> bytes not yet split into events
    request = b"GET /live/events HTTP/1.1\r\nHost: bench\r\n\r\n"
    for start in range(0, count, CONNECT_BATCH):
        for _ in range(min(CONNECT_BATCH, count - start)):
            s = socket.create_connection(("127.0.0.1", port), timeout=10)
            s.sendall(request)
            s.setblocking(False)
            s.setsockopt(socket.SOL_SOCKET, SO_TIMESTAMPNS, 1)
            socks[s.fileno()] = s
            pending[s.fileno()] = b""
            poller.register(s.fileno(), select.EPOLLIN)
    # Every subscriber has its first readings event (the newest) before the timing starts.
    first_id = {}
    end = time.monotonic() + DEADLINE
    while len(first_id) < count and time.monotonic() < end:
        for fd, _ in poller.poll(1.0):
            data = socks[fd].recv(65536)
            pending[fd] += data
            ids = EVENT_ID.findall(pending[fd])
            if ids:
                first_id.setdefault(fd, int(ids[-1]))
                pending[fd] = pending[fd][pending[fd].rfind(b"\n\n") + 2:]
    os.write(ready_w, json.dumps([len(first_id), max(first_id.values(), default=0)]).encode() + b"\n")
    start_id = int(os.read(go_r, 64))
    # (event id, kernel's receive time, reader's time, no kernel time, socket), one per event and
    # socket
    arrivals = []
    times = {}  # id -> its reading time
    got = {fd: start_id for fd in socks}
    end = time.monotonic() + DEADLINE
    last_id = start_id + events
    while time.monotonic() < end and min(got.values()) < last_id:
        for fd, _ in poller.poll(1.0):
            data, ancillary, _, _ = socks[fd].recvmsg(65536, socket.CMSG_SPACE(TIMESPEC.size))
            now = time.time()
            if not data:
                poller.unregister(fd)
                got[fd] = last_id
                continue
            received = None
            for level, kind, value in ancillary:
                if level == socket.SOL_SOCKET and kind == SO_TIMESTAMPNS:
                    sec, nsec = TIMESPEC.unpack(value[:TIMESPEC.size])
                    received = sec + nsec * 1e-9
            pending[fd] += data
            cut = pending[fd].rfind(b"\n\n")
            if cut < 0:
                continue
            buf, pending[fd] = pending[fd][:cut + 2], pending[fd][cut + 2:]
            for m in EVENT_ID.finditer(buf):
                event_id = int(m.group(1))
                if event_id <= start_id or event_id > last_id:
                    continue
                if event_id not in times:
                    times[event_id] = reading_time(CREATED.search(buf, m.end()).group(1))
                # Without the kernel's time (never seen on Linux) the reader's, and counted.
                arrivals.append((event_id, received or now, now, received is None, fd))
                got[fd] = max(got[fd], event_id)
    for sock in socks.values():
        sock.close()
    return arrivals, times


def main():
    port, count, events, pid = (int(a) for a in sys.argv[1:5])
    readers = int(sys.argv[5]) if len(sys.argv) > 5 else 2
    rss_before = rss_kib(pid)
    children = []
    for r in range(readers):
        ready_r, ready_w = os.pipe()
        go_r, go_w = os.pipe()
        # The delays go through a file: a pipe would stay open in the readers forked after this one.
        out = tempfile.NamedTemporaryFile("r", suffix=".json")
        share = count // readers + (1 if r < count % readers else 0)
        child = os.fork()
        if child == 0:
            arrivals, times = reader(port, share, events, ready_w, go_r)
            with open(out.name, "w") as f:
                json.dump([arrivals, times], f)
            os._exit(0)
        children.append((child, os.fdopen(ready_r), go_w, out))
    reports = [json.loads(ready.readline()) for _, ready, _, _ in children]
    held = sum(h for h, _ in reports)
    rss_with = rss_kib(pid)
    # The next event may have come while the readers waited for each other: timed from the one after.
    start_id = max(i for _, i in reports) + 1
    cpu_before = cpu_seconds(pid)
    for _, _, go, _ in children:
        os.write(go, str(start_id).encode())
    arrivals, times = [], {}
    for child, _, _, out in children:
        os.waitpid(child, 0)
        with open(out.name) as f:
            a, t = json.load(f)
        out.close()
        # A subscriber is its reader and its socket.
        arrivals += [(i, received, now, unstamped, (child, fd)) for i, received, now, unstamped, fd in a]
        times.update({int(i): v for i, v in t.items()})
    server_cpu = cpu_seconds(pid) - cpu_before
    first = {}  # id -> its first delivery
    for event_id, received, *_ in arrivals:
        first[event_id] = min(first.get(event_id, received), received)
    from_store = [(received - first[i]) * 1e3 for i, received, *_ in arrivals]
    at_socket = [(received - times[i]) * 1e3 for i, received, *_ in arrivals]
    at_reader = [(now - times[i]) * 1e3 for i, _, now, *_ in arrivals]
    # Whether some subscribers always wait longest: each one's median delay from the store.
    by_subscriber = {}
    for i, received, _, _, who in arrivals:
        by_subscriber.setdefault(who, []).append((received - first[i]) * 1e3)
    medians = [statistics.median(d) for d in by_subscriber.values()]
    first_from_created = [(first[i] - times[i]) * 1e3 for i in first]
    seen = len(times)

    def spread(prefix, values):
        return {f"{prefix}_p50": percentile(values, 0.5), f"{prefix}_p99": percentile(values, 0.99),
                f"{prefix}_max": max(values) if values else None}

    print(json.dumps({
        "server_cpu_ms_per_event": server_cpu * 1e3 / seen if seen else None,
        "subscribers": held, "rss_before_kib": rss_before, "rss_with_kib": rss_with,
        "kib_per_subscriber": (rss_with - rss_before) / held if held else None,
        "events": seen, "deliveries": len(arrivals), "expected_deliveries": held * events,
        "unstamped": sum(1 for a in arrivals if a[3]),
        **spread("store_ms", from_store), **spread("created_socket_ms", at_socket),
        **spread("created_reader_ms", at_reader), **spread("first_created_ms", first_from_created),
        **spread("subscriber_median_store_ms", medians)}))


if __name__ == "__main__":
    main()
