"""The whole program end to end: the real executable, the device simulator on a pty, real HTTP."""

import json
import os
import re
import resource
import socket
import unittest

import harness
from device_sim import start_devsim
from harness import STAMP, config_text, free_port

def dead_pipe():
    """The write end of a pipe whose reader has gone."""
    read_end, write_end = os.pipe()
    os.close(read_end)
    return write_end


class ProgramTest(harness.E2ETest):
    def test_normal_start_serves_fresh_readings_at_the_period(self):
        sim = start_devsim(self, "--names", "T1;T2;Temp,out")
        tavrix, port = self.start_serving(sim.link)

        client = harness.Http(port)
        def two_readings():
            status, headers, body = client.get("/sensors")
            sensors = json.loads(body)
            return sensors if len(sensors.get("T1", {}).get("records", [])) >= 2 else None
        sensors = harness.wait_until(two_readings, 10, "two readings of T1")

        self.assertEqual(sorted(sensors), ["T1", "T2", "Temp.out"])
        newest, older = sensors["T1"]["records"][:2]
        self.assertEqual(list(newest), ["ID", "CreatedAt", "UpdatedAt", "DeletedAt", "value"])
        self.assertRegex(newest["value"], r"^\d+\.\d+$")
        self.assertEqual(newest["UpdatedAt"], "0001-01-01T00:00:00Z")
        self.assertIsNone(newest["DeletedAt"])
        self.assertGreater(newest["CreatedAt"], older["CreatedAt"])

        status, headers, body = client.get("/sensors/T2?limit=1")
        self.assertEqual(status, 200)
        self.assertEqual(headers["Content-Type"], "application/json; charset=utf-8")
        self.assertEqual(len(json.loads(body)["records"]), 1)
        client.close()

        # One request log line per request on standard output; the engine logged nothing.
        harness.wait_until(lambda: '"/sensors/T2?limit=1"' in tavrix.stdout(), 5, "the request log line")
        self.assertRegex(tavrix.stdout(), r'(?m)^\[\w+\] \d{4}/\d{2}/\d{2} - \d{2}:\d{2}:\d{2} \| 200 \|.*\| +127\.0\.0\.1 \| GET +"/sensors"$')
        self.assertEqual(len(re.findall(rf"(?m)^{STAMP}", tavrix.stderr())), 1, tavrix.stderr())
        harness.assert_request_log_aligned(self, tavrix.stdout())

    def test_dot_segments_reach_every_file_of_the_api_browser(self):
        sim = start_devsim(self)
        tavrix, port = self.start_serving(sim.link)
        client = harness.Http(port)
        with open(os.path.join(harness.SWAGGER_UI_DIR, "swagger-ui-es-bundle.js"), "rb") as f:
            bundle = f.read()
        # Sent as written: the dot segments are resolved by tavrix, not by the client.
        status, headers, body = client.get("/swagger/swagger-ui.css/../swagger-ui-es-bundle.js")
        self.assertEqual(status, 200)
        self.assertEqual(headers["Content-Type"], "text/css; charset=utf-8")
        self.assertTrue(body == bundle, f"{len(body)} bytes, not the bundle's {len(bundle)}")
        status, _, body = client.get("/swagger/swagger-ui-es-bundle.js")
        self.assertEqual((status, body), (404, b"404 page not found"))
        client.close()

    def test_a_standard_stream_whose_reader_has_gone_does_not_end_the_program(self):
        # The log (standard error) writes at start, the request log (standard output) after
        # every answer.
        for stream in ("stderr", "stdout"):
            with self.subTest(stream):
                sim = start_devsim(self, name=f"devsim_{stream}")
                port = free_port()
                dead = dead_pipe()
                try:
                    tavrix = self.start_tavrix(config_text(sim.link, 1, "127.0.0.1", port),
                                               name=f"tavrix_{stream}", **{stream: dead})
                finally:
                    os.close(dead)
                harness.wait_listening(port)
                client = harness.Http(port)
                for path in ("/sensors", "/sensors/T1", "/swagger/doc.json"):
                    status, _, _ = client.get(path)
                    self.assertIn(status, (200, 404), path)
                # T1 answers null until the engine has put its rings.
                harness.wait_until(
                    lambda: (json.loads(client.get("/sensors/T1")[2]) or {}).get("records"), 10,
                    "a reading of T1")
                client.close()
                self.assertIsNone(tavrix.proc.poll(), f"ended with {tavrix.proc.returncode}")

    def test_closed_standard_descriptors_are_opened_on_dev_null(self):
        sim = start_devsim(self)
        port = free_port()

        def close_standard_descriptors():
            for fd in (0, 1, 2):
                os.close(fd)

        tavrix = self.start_tavrix(config_text(sim.link, 1, "127.0.0.1", port),
                                   preexec_fn=close_standard_descriptors)
        harness.wait_listening(port)
        client = harness.Http(port)
        # T1 answers null until the engine has put its rings.
        readings = harness.wait_until(
            lambda: (json.loads(client.get("/sensors/T1")[2]) or {}).get("records"), 10,
            "a reading of T1")
        for _ in range(3):
            for path in ("/sensors", "/sensors/T1?limit=1", "/nothing"):
                status, _, body = client.get(path)
                self.assertEqual(status, 404 if path == "/nothing" else 200, body)
        self.assertRegex(readings[0]["value"], r"^21\.\d+$")
        client.close()

        self.assertIsNone(tavrix.proc.poll())
        for fd in (0, 1, 2):
            self.assertEqual(os.readlink(f"/proc/{tavrix.proc.pid}/fd/{fd}"), "/dev/null", fd)
        # Neither the log nor the request log went to the device or anywhere else.
        self.assertEqual(set(sim.requests()), {":get_data_h\r", ":get_data\r"})
        self.assertEqual((tavrix.stdout(), tavrix.stderr()), ("", ""))

    @unittest.skipUnless(os.geteuid() == 0, "needs root: runs tavrix as another user with a task limit")
    def test_an_engine_thread_that_cannot_be_made_is_fatal(self):
        # Allowed one task, tavrix (as a user other than root, for whom the limit holds) cannot
        # make its request engine's thread. The limit counts every process of the user, so the
        # user is one that runs nothing else (not nobody, whom servers use), and differs per run.
        os.chmod(self.dir, 0o755)
        uid = 50000 + os.getpid() % 10000

        def one_task_as_an_unused_user():
            resource.setrlimit(resource.RLIMIT_NPROC, (1, 1))
            os.setgroups([])
            os.setgid(uid)
            os.setuid(uid)

        tavrix = self.start_tavrix(config_text("/nonexistent/ttyUSB9", 1, "127.0.0.1", free_port()),
                                   preexec_fn=one_task_as_an_unused_user)
        self.assertEqual(tavrix.wait_exit(), 1)
        self.assertRegex(tavrix.stderr(), rf"^{STAMP}Failed to start the request engine: "
                                          r"Resource temporarily unavailable\n\Z")

    def test_port_failures_are_fatal(self):
        cases = [
            ("missing port", "/nonexistent/ttyUSB9", r"Failed to open serial port: Serial port not found"),
            ("Auto is a port name, not a search", "Auto", r"Failed to open serial port: Serial port not found"),
            ("empty name", '""', r"Failed to open serial port: .+"),
        ]
        for what, name, message in cases:
            with self.subTest(what):
                tavrix = self.start_tavrix(config_text(name, 1, "127.0.0.1", free_port()), name=f"tavrix{len(self.processes)}")
                self.assertEqual(tavrix.wait_exit(), 1)
                self.assertRegex(tavrix.stderr(), rf"(?m)^{STAMP}{message}\n\Z")
                self.assertNotIn("Going to scan", tavrix.stderr())

    def test_address_in_use_is_fatal_with_the_reason(self):
        sim = start_devsim(self)
        with socket.socket() as taken:
            taken.bind(("127.0.0.1", 0))
            taken.listen()
            port = taken.getsockname()[1]
            tavrix = self.start_tavrix(config_text(sim.link, 1, "127.0.0.1", port))
            self.assertEqual(tavrix.wait_exit(), 1)
        self.assertRegex(tavrix.stderr(),
                         rf"(?m)^{STAMP}Listening and serving HTTP on 127\.0\.0\.1:{port}\n"
                         rf"(.*\n)*{STAMP}Failed to listen and serve HTTP on 127\.0\.0\.1:{port}: .+\n\Z")

    def test_port_number_beyond_range_is_fatal(self):
        sim = start_devsim(self)
        tavrix = self.start_tavrix(config_text(sim.link, 1, "127.0.0.1", 70000))
        self.assertEqual(tavrix.wait_exit(), 1)
        self.assertRegex(tavrix.stderr(), rf"(?m)^{STAMP}Failed to listen and serve HTTP on 127\.0\.0\.1:70000: .+\n\Z")

    def test_unplug_while_serving_ends_the_process(self):
        sim = start_devsim(self, "--unplug-after", "3")
        port = free_port()
        tavrix = self.start_tavrix(config_text(sim.link, 1, "127.0.0.1", port))
        tavrix.wait_for_stderr("Listening and serving HTTP")
        self.assertEqual(tavrix.wait_exit(timeout=15), 1)
        entries = re.findall(rf"(?m)^{STAMP}(.*)$", tavrix.stderr())
        self.assertRegex(entries[-1], r"^Failed to request data from device: .+")

    def test_missing_configuration_is_fatal(self):
        tavrix = self.start([harness.TAVRIX_BIN], "tavrix")
        self.assertEqual(tavrix.wait_exit(), 1)
        self.assertRegex(tavrix.stderr(),
                         rf"^{STAMP}Failed to open config file with name: open configs/tavrix\.yml: No such file or directory\n\Z")

    def test_configuration_errors_are_listed_in_file_order(self):
        tavrix = self.start_tavrix('SerialPort:\n  Name: x\n  RequestPeriodSecs: -1\nHttpServer:\n  Address: a\n  Port: "8080"\n')
        self.assertEqual(tavrix.wait_exit(), 1)
        self.assertRegex(tavrix.stderr(),
                         rf"^{STAMP}Failed to parse config file: yaml: unmarshal errors:\n"
                         r"  line 3: cannot unmarshal !!int `-1` into uint\n"
                         r"  line 6: cannot unmarshal !!str `8080` into uint\n\Z")


if __name__ == "__main__":
    unittest.main()
