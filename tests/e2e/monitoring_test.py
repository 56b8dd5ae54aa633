"""Monitoring end to end: GET /metrics scraped by a real Prometheus and checked by promtool,
GET /healthz while the device answers, falls silent and answers again, and the program without the
Monitoring section answering exactly as it always has.

Paths from CTest besides the harness's: PROMETHEUS_BIN, PROMTOOL_BIN.
"""

import calendar
import json
import os
import re
import signal
import socket
import subprocess
import urllib.parse
import urllib.request

import harness
from device_sim import start_devsim
from harness import STAMP, config_text, free_port

PROMETHEUS_BIN = os.environ.get("PROMETHEUS_BIN", "")
PROMTOOL_BIN = os.environ.get("PROMTOOL_BIN", "")

# The engine's wait for an answer, the period, and a margin for slow (sanitizer) builds and a
# loaded machine.
SILENCE_SEEN_WITHIN = 10 + 1 + 20

# Sensor names a label must carry unharmed: quotes, a backslash, a tab, non-ASCII, a byte that is not
# UTF-8, a comma (which the program reads as a point), and values that are numbers with a decimal
# comma, an exponent, and one that is not a number. devsim reads \\ as one backslash, \xNN as a byte.
NAMES = r'T1;Quote "q";Back\\slash;Tab\x09in;Au\xc3\x9fen \xc2\xb0C;Bad\xffbyte;A,b;Status'
VALUES = "21,5;48;-3,25;1e3;7;0,125;2;ERR"


def monitoring_config(sim_link, port, section):
    return config_text(sim_link, 1, "127.0.0.1", port) + section


def http_get(port, path):
    client = harness.Http(port)
    try:
        return client.get(path)
    finally:
        client.close()


def created_at_seconds(text):
    """Seconds since the epoch of an RFC 3339 time as the records show it (up to 9 decimals)."""
    m = re.fullmatch(r"(\d{4})-(\d\d)-(\d\d)T(\d\d):(\d\d):(\d\d)(\.\d+)?(Z|([+-])(\d\d):(\d\d))", text)
    assert m, text
    whole = calendar.timegm(tuple(int(m.group(i)) for i in range(1, 7)))
    fraction = float(m.group(7) or 0)
    if m.group(8) != "Z":
        offset = int(m.group(10)) * 3600 + int(m.group(11)) * 60
        whole -= offset if m.group(9) == "+" else -offset
    return whole + fraction


class Prometheus:
    """A Prometheus server of its own: a free port, its own data folder, scraping tavrix each second."""

    def __init__(self, test, target_port):
        folder = os.path.join(test.dir, "prometheus")
        os.makedirs(folder)
        config = os.path.join(folder, "prometheus.yml")
        with open(config, "w") as f:
            f.write("global:\n"
                    "  scrape_interval: 1s\n"
                    "  scrape_timeout: 1s\n"
                    "scrape_configs:\n"
                    "  - job_name: tavrix\n"
                    "    static_configs:\n"
                    f"      - targets: ['127.0.0.1:{target_port}']\n")
        self.port = free_port()
        self.process = test.start([PROMETHEUS_BIN, f"--config.file={config}",
                                   f"--storage.tsdb.path={os.path.join(folder, 'data')}",
                                   f"--web.listen-address=127.0.0.1:{self.port}"],
                                  "prometheus", cwd=folder)
        harness.wait_until(self.ready, 60, f"Prometheus to be ready; its log:\n{self.process.stderr()}")

    def ready(self):
        try:
            with urllib.request.urlopen(f"http://127.0.0.1:{self.port}/-/ready", timeout=2) as r:
                return r.status == 200
        except OSError:
            return False

    def query(self, expression):
        """The instant vector of `expression`: {sensor label or "": value}."""
        url = f"http://127.0.0.1:{self.port}/api/v1/query?" + urllib.parse.urlencode({"query": expression})
        with urllib.request.urlopen(url, timeout=5) as r:
            answer = json.load(r)
        assert answer["status"] == "success", answer
        return {s["metric"].get("sensor", ""): float(s["value"][1]) for s in answer["data"]["result"]}

    def value(self, expression):
        """The single value of `expression`, or None while it has none."""
        result = self.query(expression)
        return next(iter(result.values())) if len(result) == 1 else None


class MonitoringTest(harness.E2ETest):
    def start_monitored(self, *devsim_options):
        self.sim = start_devsim(self, *devsim_options)
        self.port = free_port()
        self.tavrix = self.start_tavrix(
            monitoring_config(self.sim.link, self.port, "Monitoring:\n  Enabled: true\n"))
        self.tavrix.wait_for_stderr(rf"^{STAMP}Listening and serving HTTP on 127\.0\.0\.1:{self.port}$")
        harness.wait_listening(self.port)

    def sensors(self):
        status, _, body = http_get(self.port, "/sensors")
        self.assertEqual(status, 200)
        return json.loads(body)

    def wait_health(self, status, state):
        def seen():
            got, headers, body = http_get(self.port, "/healthz")
            return got == status and json.loads(body)["state"] == state and (got, headers, body)
        return harness.wait_until(seen, SILENCE_SEEN_WITHIN, f"/healthz {status} {state}")

    def test_promtool_finds_nothing_to_fix(self):
        self.assertTrue(PROMTOOL_BIN, "PROMTOOL_BIN is not set")
        self.start_monitored("--names", NAMES, "--values", VALUES)
        harness.wait_until(lambda: self.sensors().get("T1", {}).get("records"), 10, "a reading")
        http_get(self.port, "/nowhere")  # a 404 among the answers counted
        status, headers, body = http_get(self.port, "/metrics")
        self.assertEqual(status, 200)
        self.assertEqual(headers["Content-Type"], "text/plain; version=0.0.4; charset=utf-8")
        self.assertIn(b'tavrix_sensor_value{sensor="Quote \\"q\\""} 48\n', body)
        self.assertIn(b'tavrix_http_requests_total{code="404"} 1\n', body)
        checked = subprocess.run([PROMTOOL_BIN, "check", "metrics"], input=body, capture_output=True,
                                 timeout=30)
        self.assertEqual((checked.returncode, checked.stdout, checked.stderr), (0, b"", b""),
                         body.decode("utf-8", "replace"))

    def test_prometheus_sees_readings_silence_and_recovery(self):
        self.assertTrue(PROMETHEUS_BIN, "PROMETHEUS_BIN is not set")
        self.start_monitored("--names", NAMES, "--values", VALUES)
        prometheus = Prometheus(self, self.port)

        # 1. Two scrapes of tavrix, the latest after the first reading was stored.
        harness.wait_until(lambda: (prometheus.value('count_over_time(up{job="tavrix"}[1h])') or 0) >= 2
                           and prometheus.query("tavrix_sensor_value"), 60, "two scrapes with readings")

        # 2. Each sensor's value as /sensors shows it; no sample for the text that is not a number.
        # The device sends the same values each time, so any scrape shows what /sensors shows now.
        sensors = self.sensors()
        values = prometheus.query("tavrix_sensor_value")
        times = prometheus.query("tavrix_sensor_last_reading_timestamp_seconds")
        self.assertEqual(sorted(sensors), sorted(["T1", 'Quote "q"', "Back\\slash", "Tab\tin",
                                                  "Außen °C", "Bad\ufffdbyte", "A.b", "Status"]))
        for name, sensor in sensors.items():
            shown = sensor["records"][0]["value"]
            if name == "Status":
                self.assertEqual(shown, "ERR")
                self.assertNotIn(name, values)
            else:
                self.assertEqual(values.get(name), float(shown), name)
            # The time Prometheus saw is one of the readings' times that /sensors shows.
            created = [created_at_seconds(r["CreatedAt"]) for r in sensor["records"]]
            self.assertTrue(any(abs(times[name] - c) < 1e-6 for c in created),
                            (name, times.get(name), created))
        self.assertEqual(len(values), len(sensors) - 1, values)
        self.assertEqual(prometheus.value("tavrix_device_answered"), 1)
        self.wait_health(200, "answering")

        # 3. The device falls silent: /healthz turns 503, and Prometheus sees the device unanswered.
        self.sim.process.proc.send_signal(signal.SIGUSR2)
        _, headers, body = self.wait_health(503, "silent")
        self.assertEqual(headers["Content-Type"], "application/json; charset=utf-8")
        health = json.loads(body)
        self.assertGreater(health["seconds_since_newest_reading"], 0)
        newest = max(created_at_seconds(r["records"][0]["CreatedAt"]) for r in sensors.values())
        self.assertGreaterEqual(created_at_seconds(health["newest_reading"]), newest)
        harness.wait_until(lambda: prometheus.value("tavrix_device_answered") == 0, 30,
                           "Prometheus to see tavrix_device_answered 0")
        self.assertEqual(prometheus.value("tavrix_device_silent_periods_total"), 1)
        self.assertRegex(self.tavrix.stderr(), rf"(?m)^{STAMP}No response from the device within 10s$")

        # 4. It answers again: both turn back.
        self.sim.process.proc.send_signal(signal.SIGUSR2)
        self.wait_health(200, "answering")
        harness.wait_until(lambda: prometheus.value("tavrix_device_answered") == 1, 30,
                           "Prometheus to see tavrix_device_answered 1")
        stored = prometheus.value("tavrix_device_answers_stored_total")
        sent = prometheus.value("tavrix_device_value_requests_total")
        self.assertGreater(stored, 0)
        self.assertGreater(sent, stored)  # the unanswered requests were sent, not stored
        self.assertEqual(prometheus.value("tavrix_device_wrong_field_counts_total"), 0)


# Requests whose answers must not change when the Monitoring section is absent or off.
REQUESTS = [
    ("GET", "/sensors?limit=0"),
    ("GET", "/sensors/T1?limit=0"),
    ("GET", "/sensors/nope"),
    ("GET", "/sensors/"),
    ("GET", "/swagger/doc.json"),
    ("GET", "/swagger/index.html"),
    ("GET", "/nowhere"),
    ("GET", "/metrics"),
    ("GET", "/healthz"),
    ("GET", "/metrics/"),
    ("GET", "/healthz?x=1"),
    ("HEAD", "/metrics"),
    ("POST", "/healthz"),
]
MONITORING_PATHS = ("/metrics", "/healthz")


def raw_exchange(sock, method, path, headers=""):
    """One request on a kept-alive connection (`headers`: more fields, each ending in CR LF); the
    whole answer's bytes without its Date field."""
    sock.sendall(f"{method} {path} HTTP/1.1\r\nHost: t\r\n{headers}Content-Length: 0\r\n\r\n".encode())
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = sock.recv(65536)
        assert chunk, "connection closed"
        data += chunk
    head, _, rest = data.partition(b"\r\n\r\n")
    m = re.search(rb"\r\nContent-Length: (\d+)", head)
    length = int(m.group(1)) if m and method != "HEAD" else 0
    while len(rest) < length:
        chunk = sock.recv(65536)
        assert chunk, "connection closed"
        rest += chunk
    return re.sub(rb"\r\nDate: [^\r]*", b"", head) + b"\r\n\r\n" + rest


class SectionAbsentTest(harness.E2ETest):
    """Runs the program three times on one port and device: without the section, with it off, and
    with it on; the first two answer and log alike, and the third differs only on its own paths."""

    def run_once(self, sim, port, section, name, redirects):
        tavrix = self.start_tavrix(monitoring_config(sim.link, port, section), name=name)
        tavrix.wait_for_stderr(rf"^{STAMP}Listening and serving HTTP on 127\.0\.0\.1:{port}$")
        harness.wait_listening(port)
        harness.wait_until(lambda: json.loads(http_get(port, "/sensors")[2]).get("T1", {}).get("records"),
                           10, "a reading")
        answers = {}
        with socket.create_connection(("127.0.0.1", port), timeout=5) as sock:
            for method, path in REQUESTS:
                answers[(method, path)] = raw_exchange(sock, method, path)

        # The lines of the table's requests: the waits above asked for "/sensors", which the table
        # does not. A line is written just after its answer, so some may still be on their way.
        def table_lines():
            return [line for line in tavrix.stdout().splitlines() if not line.endswith(' "/sensors"')]
        # A redirect leaves no line; every other answer does.
        harness.wait_until(lambda: len(table_lines()) >= len(REQUESTS) - redirects, 5, "the request log lines")
        tavrix.stop()
        # The stamp and the elapsed time differ from run to run; the rest of each line must not.
        log = [re.sub(r"\d{4}/\d\d/\d\d - \d\d:\d\d:\d\d \| (\d+) \| +\S+ \|", r"STAMP | \1 | ELAPSED |", line)
               for line in table_lines()]
        entries = re.sub(rf"(?m)^{STAMP}", "", tavrix.stderr())
        return answers, log, entries

    def test_without_the_section_nothing_changes(self):
        sim = start_devsim(self, "--names", "T1;T2", "--values", "1;2")
        port = free_port()
        absent = self.run_once(sim, port, "", "absent", redirects=1)
        off = self.run_once(sim, port, "Monitoring:\n  Enabled: false\n", "off", redirects=1)
        on = self.run_once(sim, port, "Monitoring:\n  Enabled: true\n", "on", redirects=2)

        self.assertEqual(off, absent)
        answers, log, entries = absent
        no_route = answers[("GET", "/nowhere")]
        self.assertTrue(no_route.startswith(b"HTTP/1.1 404 Not Found\r\n"), no_route)
        self.assertTrue(no_route.endswith(b"\r\n\r\n404 page not found"), no_route)
        for path in ("/metrics", "/healthz", "/healthz?x=1"):
            self.assertEqual(answers[("GET", path)], no_route, path)
        self.assertEqual(entries, f"Listening and serving HTTP on 127.0.0.1:{port}\n")
        # Every request but the redirect has its line.
        self.assertEqual(len(log), len(REQUESTS) - 1, log)

        on_answers, on_log, on_entries = on
        self.assertEqual(on_entries, entries)
        for (method, path), answer in answers.items():
            own = method == "GET" and path.split("?")[0].rstrip("/") in MONITORING_PATHS
            if not own:
                self.assertEqual(on_answers[(method, path)], answer, (method, path))
        self.assertTrue(on_answers[("GET", "/metrics")].startswith(b"HTTP/1.1 200 OK\r\n"))
        self.assertRegex(on_answers[("GET", "/metrics/")], rb"^HTTP/1.1 301 .*\r\nLocation: /metrics\r\n")
        self.assertRegex(on_answers[("GET", "/healthz")], rb"^HTTP/1.1 (200|503) ")
        self.assertEqual([l for l in on_log if not re.search(r'"/(metrics|healthz)', l)],
                         [l for l in log if not re.search(r'"/(metrics|healthz)', l)])

