#!/usr/bin/env python3
"""bench/live_subscribers.py PORT COUNT EVENTS PID: holds COUNT subscribers of GET /live/events on
127.0.0.1:PORT, then times EVENTS readings events at each of them.

Prints one JSON object: the subscribers held, the server's (PID) resident memory before and with
them, and the delay from each event's reading time (CreatedAt: the poll's start, so the device's
answer time is in it) to its arrival at each subscriber, as p50, p99 and the most. The client is
one Python process reading every socket in turn: the later sockets of an event also wait for it.
"""

import datetime
import json
import re
import select
import socket
import sys
import time

CONNECT_BATCH = 500
DEADLINE = 120.0
CREATED = re.compile(rb'"CreatedAt":"([^"]+)"')
EVENT_ID = re.compile(rb"(?:^|\n)id: (\d+)\nevent: readings\n")


def rss_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        return int(re.search(r"^VmRSS:\s+(\d+) kB", f.read(), re.M).group(1))


def reading_time(text):
    """Seconds since the epoch of an RFC 3339 time (up to 9 decimals)."""
    text = text.decode()
    m = re.fullmatch(r"(.*T\d\d:\d\d:\d\d)(\.\d+)?(Z|[+-]\d\d:\d\d)", text)
    base = datetime.datetime.fromisoformat(m.group(1) + ("+00:00" if m.group(3) == "Z" else m.group(3)))
    return base.timestamp() + float(m.group(2) or 0)


def percentile(values, p):
    values = sorted(values)
    return values[min(len(values) - 1, int(len(values) * p))] if values else None


def main():
    port, count, events, pid = (int(a) for a in sys.argv[1:5])
    rss_before = rss_kib(pid)
    poller = select.epoll()
    socks = {}
    pending = {}  # fd -> bytes not yet split into events
    request = b"GET /live/events HTTP/1.1\r\nHost: bench\r\n\r\n"
    for start in range(0, count, CONNECT_BATCH):
        for _ in range(min(CONNECT_BATCH, count - start)):
            s = socket.create_connection(("127.0.0.1", port), timeout=10)
            s.sendall(request)
            s.setblocking(False)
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
    held = len(first_id)
    rss_with = rss_kib(pid)
    start_id = max(first_id.values()) if first_id else 0
    delays = []
    times = {}  # id -> its reading time
    got = {fd: start_id for fd in socks}
    end = time.monotonic() + DEADLINE
    last_id = start_id + events
    while time.monotonic() < end and min(got.values()) < last_id:
        for fd, _ in poller.poll(1.0):
            data = socks[fd].recv(65536)
            now = time.time()
            if not data:
                poller.unregister(fd)
                got[fd] = last_id
                continue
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
                delays.append((now - times[event_id]) * 1e3)
                got[fd] = max(got[fd], event_id)
    print(json.dumps({
        "subscribers": held, "rss_before_kib": rss_before, "rss_with_kib": rss_with,
        "kib_per_subscriber": (rss_with - rss_before) / held if held else None,
        "events": len(times), "deliveries": len(delays), "expected_deliveries": held * events,
        "delay_ms_p50": percentile(delays, 0.5), "delay_ms_p99": percentile(delays, 0.99),
        "delay_ms_max": max(delays) if delays else None}))
    for s in socks.values():
        s.close()


if __name__ == "__main__":
    main()
