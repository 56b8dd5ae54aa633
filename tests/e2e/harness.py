"""Runs the real tavrix executable and the device simulator for end-to-end tests.

Paths come from the environment that CTest sets: TAVRIX_BIN, DEVSIM_BIN, and for a cross-built
pair TAVRIX_EMULATOR, the command line that runs them (blank-separated).
Every wait has a deadline; nothing sleeps in place of a condition.
"""

import http.client
import os
import re
import shlex
import shutil
import signal
import socket
import subprocess
import tempfile
import time
import unittest

TAVRIX_BIN = os.environ.get("TAVRIX_BIN", "")
DEVSIM_BIN = os.environ.get("DEVSIM_BIN", "")
# The Swagger UI distribution that tavrix carries.
SWAGGER_UI_DIR = os.environ.get("SWAGGER_UI_DIR", "")
EMULATOR = shlex.split(os.environ.get("TAVRIX_EMULATOR", ""))

STAMP = r"\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} "
# The first line of a report of AddressSanitizer, LeakSanitizer, ThreadSanitizer or UBSan.
SANITIZER_REPORT = re.compile(r"^(==\d+==ERROR: \w+Sanitizer|WARNING: ThreadSanitizer|.*: runtime error: )", re.M)
# A request log line up to the path: tag, time stamp, status, elapsed time in 13 columns (the micro
# sign is one), client address in 15.
REQUEST_LOG_LINE = re.compile(r"^\[\w+\] \d{4}/\d{2}/\d{2} - \d{2}:\d{2}:\d{2} \| \d{3} \| "
                              r"(?P<elapsed> *[0-9.]+(?:ns|µs|ms|s)) \| +[0-9.:a-f]+ \| \w+ +\"")


def assert_request_log_aligned(test, text):
    """Every request log line in `text` has its elapsed time right-aligned in 13 columns."""
    lines = [line for line in text.splitlines() if line.startswith("[")]
    test.assertTrue(lines, "no request log line")
    for line in lines:
        m = REQUEST_LOG_LINE.match(line)
        test.assertIsNotNone(m, line)
        test.assertEqual(len(m["elapsed"]), 13, line)


def wait_until(condition, timeout, what):
    """Polls `condition` until it gives a true value or `timeout` seconds pass."""
    deadline = time.monotonic() + timeout
    delay = 0.005
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError(f"timed out after {timeout}s waiting for {what}")
        time.sleep(delay)
        delay = min(delay * 2, 0.1)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_listening(port, timeout=10):
    """Waits until the port takes connections: the start-up line comes just before the listening."""
    def connects():
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            return True
        except OSError:
            return False
    wait_until(connects, timeout, f"127.0.0.1:{port} to take connections")


def config_text(port_name, period, address, port):
    return (
        "SerialPort:\n"
        f"  Name: {port_name}\n"
        f"  RequestPeriodSecs: {period}\n"
        "HttpServer:\n"
        f"  Address: {address}\n"
        f"  Port: {port}\n"
    )


class Process:
    """A child process whose standard output and error go to files in its folder."""

    def __init__(self, argv, cwd, name, env=None, preexec_fn=None, stdout=None, stderr=None):
        """`stdout` and `stderr`, when given, are descriptors the child gets in place of the files
        (which then stay empty)."""
        self.cwd = cwd
        self.out_path = os.path.join(cwd, f"{name}.out")
        self.err_path = os.path.join(cwd, f"{name}.err")
        with open(self.out_path, "wb") as out, open(self.err_path, "wb") as err:
            self.proc = subprocess.Popen(
                argv, cwd=cwd, stdout=out if stdout is None else stdout,
                stderr=err if stderr is None else stderr, stdin=subprocess.DEVNULL, env=env,
                start_new_session=True, preexec_fn=preexec_fn)

    def stdout(self):
        with open(self.out_path, "rb") as f:
            return f.read().decode("utf-8", "replace")

    def stderr(self):
        with open(self.err_path, "rb") as f:
            return f.read().decode("utf-8", "replace")

    def wait_for_stderr(self, pattern, timeout=10):
        return wait_until(lambda: re.search(pattern, self.stderr(), re.M), timeout,
                          f"/{pattern}/ on standard error; it holds:\n{self.stderr()}")

    def wait_exit(self, timeout=10):
        try:
            return self.proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            raise AssertionError(f"process still running after {timeout}s; stderr:\n{self.stderr()}")

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(timeout=5)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()


class Http:
    """One keep-alive HTTP/1.1 connection to 127.0.0.1."""

    def __init__(self, port, timeout=5):
        self.conn = http.client.HTTPConnection("127.0.0.1", port, timeout=timeout)

    def get(self, path, headers=None, method="GET"):
        self.conn.request(method, path, headers=headers or {})
        response = self.conn.getresponse()
        return response.status, dict(response.getheaders()), response.read()

    def close(self):
        self.conn.close()


class E2ETest(unittest.TestCase):
    """A temporary working folder per test and clean-up of every process started in it."""

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="tavrix-e2e-")
        self.processes = []

    def tearDown(self):
        for p in reversed(self.processes):
            p.stop()
        reports = [p.err_path for p in self.processes if SANITIZER_REPORT.search(p.stderr())]
        if self._outcome_failed() or reports:
            for p in self.processes:
                print(f"--- {p.err_path}\n{p.stderr()}")
        shutil.rmtree(self.dir, ignore_errors=True)
        # A sanitizer's report fails the test even where the process ended as the test expected
        # (ASan ends a process with status 1, like a fatal log entry).
        self.assertEqual(reports, [], "sanitizer reports (printed above)")

    def _outcome_failed(self):
        result = getattr(self, "_outcome", None)
        errors = getattr(result, "errors", None) if result else None
        return bool(errors and any(e for _, e in errors))

    def start(self, argv, name, env=None, cwd=None, preexec_fn=None, stdout=None, stderr=None):
        p = Process(argv, cwd or self.dir, name, env, preexec_fn, stdout, stderr)
        self.processes.append(p)
        return p

    def start_tavrix(self, config, name="tavrix", preexec_fn=None, stdout=None, stderr=None, env=None):
        with open(os.path.join(self.dir, "tavrix.yml"), "w") as f:
            f.write(config)
        return self.start([*EMULATOR, TAVRIX_BIN], name, env=env, preexec_fn=preexec_fn, stdout=stdout,
                          stderr=stderr)

    def start_serving(self, port_name, period=1):
        """Starts tavrix on `port_name` and a free HTTP port; returns it and the port once it takes
        connections."""
        port = free_port()
        tavrix = self.start_tavrix(config_text(port_name, period, "127.0.0.1", port))
        tavrix.wait_for_stderr(rf"^{STAMP}Listening and serving HTTP on 127\.0\.0\.1:{port}$")
        wait_listening(port)
        return tavrix, port
