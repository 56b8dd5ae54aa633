"""A soak: tavrix polls the device simulator once a second under steady HTTP load for some minutes.

Checks at the end:
- resident memory at the end is within 1 % of that after the first minute;
- no reading was lost: sampling GET /sensors well within the ring's 20 readings, every poll's
  readings appear exactly once, with their own tick time (consecutive ticks one period apart) and
  devsim's never-repeating values in sequence, every answered request stored;
- the log holds nothing but the start-up line.

With --wrong-count the device answers every value request with one field too many, for the whole
soak: then no reading is stored, the log must hold "Wrong number of values is received!" once per
answer, and memory must stay as flat.

    python3 soak.py [minutes] [--wrong-count]     (TAVRIX_BIN and DEVSIM_BIN name the executables)

soak_test.py runs it as a test; scripts/soak builds the release binaries and runs it.
"""

import json
import os
import re
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time
from datetime import datetime

import clients
import harness

PERIOD_SECS = 1
# The ring holds 20 readings, one a second: sampling every 5 s leaves a wide margin.
SAMPLE_EVERY = 5
# Steady load: this many keep-alive clients, each sending one request per LOAD_PAUSE.
LOAD_CLIENTS = 4
LOAD_PAUSE = 0.01
LOAD_PATHS = ["/sensors", "/sensors/T1?limit=5", "/sensors/T2", "/sensors/T3?limit=1"]
# Memory is compared from this moment on.
WARM_UP = 60
# How far a tick may lie from one period after the one before it.
TICK_TOLERANCE = 0.25
WRONG_COUNT_ENTRY = "Wrong number of values is received!"


def parse_time(text):
    """CreatedAt as nanoseconds since the epoch (the text carries nine decimals)."""
    m = re.fullmatch(r"(.{19})(?:\.(\d{1,9}))?(Z|[+-]\d{2}:\d{2})", text)
    if not m:
        raise AssertionError(f"bad CreatedAt {text!r}")
    zone = "+00:00" if m.group(3) == "Z" else m.group(3)
    whole = datetime.fromisoformat(m.group(1) + zone)
    return int(whole.timestamp()) * 1_000_000_000 + int((m.group(2) or "0").ljust(9, "0"))


class Load:
    """LOAD_CLIENTS threads sending GETs at a steady pace; latencies and failures counted."""

    def __init__(self, port):
        self.port = port
        self.stopping = threading.Event()
        self.lock = threading.Lock()  # guards latencies and failures
        self.latencies = []
        self.failures = []
        self.threads = [threading.Thread(target=self._run, args=(i,), daemon=True)
                        for i in range(LOAD_CLIENTS)]

    def start(self):
        for t in self.threads:
            t.start()

    def stop(self):
        self.stopping.set()
        for t in self.threads:
            t.join(timeout=10)

    def _run(self, index):
        sock = None
        n = index
        while not self.stopping.is_set():
            path = LOAD_PATHS[n % len(LOAD_PATHS)]
            n += 1
            try:
                if sock is None:
                    sock = socket.create_connection(("127.0.0.1", self.port), timeout=5)
                started = time.monotonic()
                sock.sendall(f"GET {path} HTTP/1.1\r\nHost: soak\r\n\r\n".encode())
                answer = clients.read_answer(sock)
                took = time.monotonic() - started
                if answer is None or answer[0] != 200:
                    raise AssertionError(f"GET {path}: {answer and answer[0]}")
                json.loads(answer[2])
                with self.lock:
                    self.latencies.append(took)
            except (OSError, AssertionError, ValueError, clients.HalfWritten) as e:
                with self.lock:
                    self.failures.append(f"{path}: {e}")
                if sock is not None:
                    sock.close()
                sock = None
            self.stopping.wait(LOAD_PAUSE)
        if sock is not None:
            sock.close()


def run(minutes, report=print, wrong_count=False):
    """Runs the soak; raises AssertionError on a failed check; gives the figures. With
    `wrong_count` the device sends one field too many in every value answer."""
    folder = tempfile.mkdtemp(prefix="tavrix-soak-")
    processes = []
    try:
        link = os.path.join(folder, "ttySOAK")
        devsim_log = os.path.join(folder, "devsim.log")
        devsim_argv = [harness.DEVSIM_BIN, link, "--log", devsim_log]
        if wrong_count:
            devsim_argv.append("--wrong-count")
        devsim = harness.Process(devsim_argv, folder, "devsim")
        processes.append(devsim)
        harness.wait_until(lambda: os.path.lexists(link), 10, "devsim's link")
        port = harness.free_port()
        with open(os.path.join(folder, "tavrix.yml"), "w") as f:
            f.write(harness.config_text(link, PERIOD_SECS, "127.0.0.1", port))
        tavrix = harness.Process([harness.TAVRIX_BIN], folder, "tavrix")
        processes.append(tavrix)
        tavrix.wait_for_stderr("Listening and serving HTTP")
        harness.wait_listening(port)
        return _soak(minutes, port, tavrix, devsim_log, report, wrong_count)
    finally:
        for p in reversed(processes):
            p.stop()
        shutil.rmtree(folder, ignore_errors=True)


def _soak(minutes, port, tavrix, devsim_log, report, wrong_count):
    seen = {}  # sensor name -> {CreatedAt text: value}
    samples = 0

    def sample():
        nonlocal samples
        status, _, body = clients.get(port, "/sensors")
        if status != 200:
            raise AssertionError(f"GET /sensors: {status}")
        for name, sensor in json.loads(body).items():
            readings = seen.setdefault(name, {})
            for r in sensor["records"]:
                if readings.setdefault(r["CreatedAt"], r["value"]) != r["value"]:
                    raise AssertionError(f"{name} at {r['CreatedAt']}: {readings[r['CreatedAt']]} "
                                         f"became {r['value']}")
        samples += 1

    # Until the header is answered the store is empty and the sensor routes answer 404; after it
    # every sensor is there, with no readings as long as the counts are wrong.
    harness.wait_until(lambda: clients.get(port, "/sensors/T1")[0] == 200, 10, "the sensors")
    load = Load(port)
    load.start()
    started = time.monotonic()
    end = started + minutes * 60
    rss_warm = None
    rss_log = []
    next_sample = started
    while time.monotonic() < end:
        if tavrix.proc.poll() is not None:
            raise AssertionError(f"tavrix ended with {tavrix.proc.returncode}:\n{tavrix.stderr()}")
        sample()
        now = time.monotonic()
        if rss_warm is None and now - started >= WARM_UP:
            rss_warm = clients.resident_kib(tavrix.proc.pid)
        if now - started >= len(rss_log) * 60:
            rss_log.append([clients.resident_kib(tavrix.proc.pid, field)
                            for field in ("VmRSS", "RssAnon", "RssFile")])
        next_sample += SAMPLE_EVERY
        time.sleep(max(0.0, min(next_sample, end) - time.monotonic()))
    rss_end = clients.resident_kib(tavrix.proc.pid)
    load.stop()
    sample()

    # The log before the device's count: tavrix keeps polling, so the count read after it can only
    # be ahead of what the log shows, by the poll under way.
    entries = [e for e in re.findall(rf"(?m)^{harness.STAMP}(.*)$", tavrix.stderr())
               if not e.startswith("Listening and serving HTTP")]
    answered = len(re.findall(r'request \d+ ":get_data\\r"', open(devsim_log).read()))
    figures = {
        "minutes": minutes,
        "samples": samples,
        "readings": {name: len(r) for name, r in seen.items()},
        "value requests": answered,
        "rss_kib_after_first_minute": rss_warm,
        "rss_kib_end": rss_end,
        # VmRSS, RssAnon (heap and stacks), RssFile (the executable's and libraries' pages).
        "rss_kib_per_minute": rss_log,
        "http_requests": len(load.latencies),
        "http_failures": len(load.failures),
    }
    if load.latencies:
        ordered = sorted(load.latencies)
        figures["http_ms_median"] = round(statistics.median(ordered) * 1000, 3)
        figures["http_ms_p99"] = round(ordered[int(0.99 * (len(ordered) - 1))] * 1000, 3)
        figures["http_ms_max"] = round(ordered[-1] * 1000, 3)
    figures["log_entries"] = len(entries)
    report(f"soak figures: {json.dumps(figures)}")

    problems = []
    if load.failures:
        problems.append(f"{len(load.failures)} failed requests, first: {load.failures[:3]}")
    if rss_warm is not None and abs(rss_end - rss_warm) > rss_warm / 100:
        problems.append(f"resident memory {rss_warm} KiB after the first minute, {rss_end} KiB at the end")
    if sorted(seen) != ["T1", "T2", "T3"]:
        problems.append(f"sensors {sorted(seen)}")
    if wrong_count:
        problems += _wrong_counts_logged(seen, entries, answered)
    else:
        problems += _lost_readings(seen, answered)
        if entries:
            problems.append(f"log entries: {entries[:5]}")
    if problems:
        raise AssertionError("soak failed:\n" + "\n".join(problems))
    return figures


def _wrong_counts_logged(seen, entries, answered):
    """No reading stored, and one log entry for every answer with a wrong count."""
    problems = []
    if any(seen.values()):
        problems.append(f"readings stored from answers with wrong counts: {seen}")
    other = [e for e in entries if e != WRONG_COUNT_ENTRY]
    if other:
        problems.append(f"log entries besides the wrong counts: {other[:5]}")
    logged = len(entries) - len(other)
    # The answer to the last request may still be on its way when the soak ends.
    if logged not in (answered, answered - 1):
        problems.append(f"{logged} wrong-count entries logged for {answered} answers")
    return problems


def _lost_readings(seen, answered):
    """Every answered value request stored exactly once, in sequence, one period apart."""
    problems = []
    t1 = sorted((parse_time(t), t, v) for t, v in seen.get("T1", {}).items())
    # devsim's n-th answer is 21,n;22,n;23,n.
    numbers = [int(v.split(".")[1]) for _, _, v in t1]
    if numbers != list(range(1, len(numbers) + 1)):
        missing = sorted(set(range(1, max(numbers, default=0) + 1)) - set(numbers))
        problems.append(f"T1 values not the sequence 1..{len(numbers)}: missing {missing[:10]}, "
                        f"{len(numbers) - len(set(numbers))} repeated")
    if len(numbers) not in (answered, answered - 1):
        problems.append(f"{len(numbers)} readings stored for {answered} value requests")
    for (a, ta, _), (b, tb, _) in zip(t1, t1[1:]):
        gap = (b - a) / 1e9
        if abs(gap - PERIOD_SECS) > TICK_TOLERANCE:
            problems.append(f"ticks {ta} and {tb} are {gap:.3f} s apart")
            break
    for name, offset in (("T2", 1), ("T3", 2)):
        expected = {t: f"{21 + offset}.{v.split('.')[1]}" for _, t, v in t1}
        if seen.get(name) != expected:
            differing = [t for t in expected if seen.get(name, {}).get(t) != expected[t]]
            problems.append(f"{name} differs from T1's poll by poll at {differing[:5]}")
    return problems


def main():
    args = sys.argv[1:]
    wrong_count = "--wrong-count" in args
    args = [a for a in args if a != "--wrong-count"]
    minutes = float(args[0]) if args else 60
    # Ctrl-C ends the soak with its clean-up.
    signal.signal(signal.SIGTERM, signal.default_int_handler)
    try:
        run(minutes, wrong_count=wrong_count)
    except AssertionError as e:
        print(e, file=sys.stderr)
        return 1
    print("soak passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
