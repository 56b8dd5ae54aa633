"""A misbehaving device end to end: the real program against the device simulator on a pty.

Unplugged while idle and while answering, silent, flooding, garbage bytes, split line ends, extra
lines and wrong field counts; HTTP clients keep asking meanwhile.
"""

import json
import os
import re
import signal
import shutil
import subprocess
import time
import unittest

import clients
import harness
from device_sim import start_devsim
from harness import STAMP, config_text, free_port

# A fatal device failure ends the process within this time.
FATAL_WITHIN = 2.0
# The engine's wait for an answer, and a margin for slow (sanitizer) builds.
ANSWER_WAIT = 10
MARGIN = 5


def entries(process):
    """The log entries' messages, in order."""
    return re.findall(rf"(?m)^{STAMP}(.*)$", process.stderr())


def sensors(port):
    status, _, body = clients.get(port, "/sensors")
    assert status == 200, (status, body)
    return json.loads(body.decode("utf-8"))


def records(port, name="T1"):
    return sensors(port).get(name, {}).get("records", [])


class DeviceTest(harness.E2ETest):
    def start_program(self, *devsim_options, names=None, period=1, serving=True):
        """Starts devsim and tavrix; waits until tavrix serves unless `serving` is false."""
        options = list(devsim_options) + (["--names", names] if names is not None else [])
        # Subtests start pairs of their own, side by side in the test's folder.
        n = len(self.processes) // 2
        self.sim = start_devsim(self, *options, name=f"devsim{n}")
        self.port = free_port()
        self.tavrix = self.start_tavrix(config_text(self.sim.link, period, "127.0.0.1", self.port),
                                        name=f"tavrix{n}")
        if serving:
            self.tavrix.wait_for_stderr(rf"^{STAMP}Listening and serving HTTP on 127\.0\.0\.1:{self.port}$")
            harness.wait_listening(self.port)
        return self.tavrix

    def wait_readings(self, count, name="T1", timeout=None):
        return harness.wait_until(lambda: (r := records(self.port, name)) and len(r) >= count and r,
                                  timeout or count + MARGIN, f"{count} readings of {name}")

    def assert_fatal_soon(self, since, message):
        status = self.tavrix.wait_exit(timeout=FATAL_WITHIN + MARGIN)
        took = time.monotonic() - since
        self.assertEqual(status, 1)
        self.assertLess(took, FATAL_WITHIN, "the fatal end came late")
        self.assertEqual(entries(self.tavrix)[-1], message)
        return took


class UnplugTest(DeviceTest):
    def test_unplug_while_idle_is_fatal_and_nothing_is_served_half_written(self):
        self.start_program()
        before = self.wait_readings(2)
        hammer = clients.Hammer(self.port, threads=4).start()
        # Right after a poll was stored the engine waits for its next tick: the line is idle.
        harness.wait_until(lambda: records(self.port)[0]["CreatedAt"] != before[0]["CreatedAt"], 5,
                           "a fresh reading")
        unplugged = time.monotonic()
        self.sim.process.proc.send_signal(signal.SIGUSR1)
        self.assert_fatal_soon(unplugged, "Failed to request data from device: Input/output error")
        hammer.stop()

        log = self.sim.log()
        self.assertRegex(log, r'request \d+ ":get_data\\r"\ndevsim: unplugged\n',
                         "unplugged between two requests")
        self.assertEqual(hammer.half_written, [])
        self.assertGreater(hammer.statuses.get(200, 0), 0)
        self.assertEqual(set(hammer.statuses), {200})

    def test_unplug_under_load_leaves_a_request_log_line_for_every_answer(self):
        def unplug():
            unplugged = time.monotonic()
            self.sim.process.proc.send_signal(signal.SIGUSR1)
            self.assert_fatal_soon(unplugged, "Failed to request data from device: Input/output error")
        self.assert_every_answer_logged_when_ended_under_load(unplug)

    def test_a_stop_under_load_leaves_a_request_log_line_for_every_answer(self):
        def stop():
            self.tavrix.proc.send_signal(signal.SIGTERM)
            # It ends as SIGTERM ends a program that does not take it.
            self.assertEqual(self.tavrix.wait_exit(timeout=FATAL_WITHIN + MARGIN), -signal.SIGTERM)
        self.assert_every_answer_logged_when_ended_under_load(stop)

    def assert_every_answer_logged_when_ended_under_load(self, end):
        # wrk keeps the serving thread busy, so it holds request-log lines to write at nearly
        # every moment, also when the end comes.
        wrk = shutil.which("wrk")
        self.assertIsNotNone(wrk, "wrk is not installed (scripts/apt-packages.txt)")
        self.start_program()
        self.wait_readings(1)
        load = subprocess.Popen([wrk, "-t1", "-c64", "-d4s",
                                 f"http://127.0.0.1:{self.port}/sensors/T1?limit=1"],
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        harness.wait_until(lambda: self.tavrix.stdout().count("\n") > 2000, 10, "load under way")
        end()
        report = load.communicate(timeout=30)[0]
        answered = int(re.search(r"(\d+) requests in", report).group(1))
        self.assertGreater(answered, 1000, report)

        out = self.tavrix.stdout()
        self.assertTrue(out.endswith("\n"), "the request log ends inside a line")
        lines = out.splitlines()
        for line in lines:
            self.assertIsNotNone(harness.REQUEST_LOG_LINE.match(line), line)
        # A line is written after its answer has gone: each serving thread (one per usable core
        # but one) may end with its request's answer sent and its line not yet held.
        threads = max(1, len(os.sched_getaffinity(0)) - 1)
        logged = sum('"/sensors/T1?limit=1"' in line for line in lines)
        self.assertGreaterEqual(logged, answered - threads)

    def test_unplug_while_answering_is_fatal_and_nothing_is_served_half_written(self):
        cases = [
            ("no answer at all", []),
            ("half an answer line", ["--unplug-mid-line"]),
        ]
        for what, options in cases:
            with self.subTest(what):
                # The header and three value requests are answered; the plug goes at the fourth.
                self.start_program("--unplug-after", "4", *options, names="T1")
                self.wait_readings(2)
                hammer = clients.Hammer(self.port, threads=4).start()
                self.sim.process.wait_exit(timeout=5 + MARGIN)
                unplugged = time.monotonic()
                self.assert_fatal_soon(unplugged,
                                       "Failed to request data from device: Input/output error")
                hammer.stop()
                self.assertEqual(hammer.half_written, [])
                self.assertEqual(set(hammer.statuses), {200})
                # Nothing of the half line was taken for an answer.
                self.assertEqual(entries(self.tavrix)[:-1],
                                 [f"Listening and serving HTTP on 127.0.0.1:{self.port}"])
                self.assertIn("not answered: unplugged", self.sim.log())


    def test_unplug_while_waiting_for_a_silent_device_is_fatal(self):
        self.start_program("--silent")
        harness.wait_until(lambda: self.sim.requests() == [":get_data_h\r"], 5, "the header request")
        self.assertEqual(sensors(self.port), {})
        unplugged = time.monotonic()
        self.sim.process.proc.send_signal(signal.SIGUSR1)
        self.assert_fatal_soon(unplugged, "Failed to request data from device: Input/output error")


class FloodTest(DeviceTest):
    def test_header_lines_of_1024_bytes_are_whole_and_of_1025_fatal(self):
        self.start_program(names="N" * 1024)
        self.wait_readings(1, name="N" * 1024)
        self.assertEqual(list(sensors(self.port)), ["N" * 1024])

        started = time.monotonic()
        self.start_program(names="N" * 1025, serving=False)
        self.assert_fatal_soon(started, "Failed to request data from device: answer line longer than 1024 bytes")

    def test_a_line_that_never_ends_is_fatal_at_1025_bytes(self):
        started = time.monotonic()
        self.start_program("--flood")
        self.tavrix.wait_exit(timeout=1 + FATAL_WITHIN + MARGIN)
        self.assertEqual(self.tavrix.proc.returncode, 1)
        self.assertLess(time.monotonic() - started, 1 + FATAL_WITHIN + MARGIN)
        self.assertEqual(entries(self.tavrix)[-1],
                         "Failed to request data from device: answer line longer than 1024 bytes")


class SilenceTest(DeviceTest):
    def test_silent_values_are_logged_once_per_outage_and_the_readings_stay(self):
        # Three answers, then two value requests unanswered (two time-outs), then answers again.
        self.start_program("--silent-values-after", "3", "--silent-values", "2")
        self.wait_readings(3)
        self.tavrix.wait_for_stderr(rf"^{STAMP}No response from the device within 10s$",
                                    timeout=ANSWER_WAIT + 2 + MARGIN)
        during = records(self.port)
        self.assertEqual([r["value"] for r in during], ["21.3", "21.2", "21.1"])

        self.tavrix.wait_for_stderr(rf"^{STAMP}The device answers again$",
                                    timeout=ANSWER_WAIT + MARGIN)
        # On a loaded machine a later poll may be stored before the store is read: newer
        # readings may come first.
        after = self.wait_readings(4)
        values = [r["value"] for r in after]
        first = values.index("21.4") if "21.4" in values else 0
        self.assertEqual(values[first:first + 4], ["21.4", "21.3", "21.2", "21.1"], values)
        self.assertEqual(after[first + 1:first + 4], during,
                         "the readings stored before the silence stay")
        self.assertEqual(entries(self.tavrix), [
            f"Listening and serving HTTP on 127.0.0.1:{self.port}",
            "No response from the device within 10s",
            "The device answers again",
        ])
        self.assertIsNone(self.tavrix.proc.poll())
        self.assertGreaterEqual(self.sim.requests().count(":get_data\r"), 6)

    def test_an_answer_that_trickles_counts_as_no_response_within_the_answer_wait(self):
        # The first value request gets a byte every 300 ms that never ends its line: 1024 bytes
        # would take five minutes. The whole answer must be there within 10 s of the request.
        self.start_program("--trickle-ms", "300", "--trickle-values", "1")
        harness.wait_until(lambda: ":get_data\r" in self.sim.requests(), 1 + MARGIN,
                           "the first value request")
        asked = time.monotonic()
        self.tavrix.wait_for_stderr(rf"^{STAMP}No response from the device within 10s$",
                                    timeout=ANSWER_WAIT + MARGIN)
        self.assertGreaterEqual(time.monotonic() - asked, ANSWER_WAIT - 1)

        # The next poll follows at once and is answered; nothing of the trickle was stored.
        self.tavrix.wait_for_stderr(rf"^{STAMP}The device answers again$", timeout=MARGIN)
        values = [r["value"] for r in self.wait_readings(1)]
        self.assertEqual(values[-1], "21.1", values)
        self.assertTrue(all(re.fullmatch(r"21\.\d+", v) for v in values), values)
        self.assertIsNone(self.tavrix.proc.poll())
        self.assertRegex(self.sim.log(), r"trickle: \d+ bytes sent")
        self.assertEqual(entries(self.tavrix), [
            f"Listening and serving HTTP on 127.0.0.1:{self.port}",
            "No response from the device within 10s",
            "The device answers again",
        ])

    def test_silent_header_request_is_sent_again_and_the_store_stays_empty(self):
        self.start_program("--silent-headers", "1")
        self.assertEqual(sensors(self.port), {})
        self.tavrix.wait_for_stderr(rf"^{STAMP}No response from the device within 10s$",
                                    timeout=ANSWER_WAIT + MARGIN)
        self.tavrix.wait_for_stderr(rf"^{STAMP}The device answers again$", timeout=MARGIN)
        self.wait_readings(1)
        self.assertEqual(sorted(sensors(self.port)), ["T1", "T2", "T3"])
        self.assertEqual(self.sim.requests()[:2], [":get_data_h\r", ":get_data_h\r"])


class BadLinesTest(DeviceTest):
    def test_garbage_and_invalid_utf8_are_served_as_valid_json(self):
        # Names and values as bytes: invalid UTF-8, NUL and other control bytes, JSON and HTML
        # specials, a surrogate and an overlong form, valid multi-byte text.
        names = r'ok;\xff\xfe;q"b\\s;<b>&;c\x01\x1f\x7f;caf\xc3\xa9;n\x00l;\xed\xa0\x80s;\xc0\xafo'
        values = r'1,5;\xff;";\\;<script>;\x00;\xe2\x82;\xf0\x9f\x98\x80;\x80\x80'
        self.start_program("--values", values, names=names)
        self.wait_readings(1, name="ok")

        status, headers, body = clients.get(self.port, "/sensors")
        self.assertEqual(status, 200)
        text = body.decode("utf-8")  # strict: the answer is valid UTF-8 whatever the device sent
        self.assertNotRegex(text, r"[\x00-\x1f<>&]", "control bytes and HTML specials escaped")
        got = {name: s["records"][0]["value"] for name, s in json.loads(text).items()}
        R = "\ufffd"
        self.assertEqual(got, {
            "ok": "1.5",
            R + R: R,
            'q"b\\s': '"',
            "<b>&": "\\",
            "c\x01\x1f\x7f": "<script>",
            "café": "\x00",
            "n\x00l": R + R,
            R * 3 + "s": "\U0001F600",
            R + R + "o": R + R,
        })

        # A name of invalid bytes is reached by its escapes, and logged quoted.
        status, _, body = clients.get(self.port, "/sensors/%FF%FE?limit=1")
        self.assertEqual(status, 200)
        self.assertEqual(json.loads(body.decode("utf-8"))["name"], R + R)
        harness.wait_until(lambda: '"/sensors/\\xff\\xfe?limit=1"' in self.tavrix.stdout(), 5,
                           "the quoted path in the request log")
        self.assertIsNone(self.tavrix.proc.poll())

    def test_split_line_ends_and_extra_lines_give_every_poll_its_own_reading(self):
        cases = [
            ("CR and LF in separate writes", ["--split-crlf"]),
            ("extra lines after each answer", ["--extra-lines", "3"]),
            ("both", ["--split-crlf", "--extra-lines", "2"]),
        ]
        for what, options in cases:
            with self.subTest(what):
                self.start_program(*options, names="T1;T2")
                newest_first = self.wait_readings(4)
                t2 = records(self.port, "T2")
                n = int(newest_first[0]["value"].split(".")[1])
                self.assertEqual([r["value"] for r in newest_first[:4]],
                                 [f"21.{n - i}" for i in range(4)], "one fresh answer per poll")
                stamps = [r["CreatedAt"] for r in newest_first[:4]]
                self.assertEqual(len(set(stamps)), 4)
                by_time = {r["CreatedAt"]: r["value"] for r in t2}
                for r in newest_first[:4]:
                    self.assertEqual(by_time.get(r["CreatedAt"], "").replace("22.", "21."), r["value"],
                                     "both sensors of a poll carry that poll's values and tick")
                self.assertEqual(entries(self.tavrix),
                                 [f"Listening and serving HTTP on 127.0.0.1:{self.port}"])
                for p in self.processes:
                    p.stop()

    def test_wrong_field_counts_are_logged_every_time_and_memory_stays_flat(self):
        self.start_program("--wrong-count")
        harness.wait_until(lambda: len(entries(self.tavrix)) >= 3, 3 + MARGIN, "two mismatches")
        first = clients.resident_kib(self.tavrix.proc.pid)
        harness.wait_until(lambda: len(entries(self.tavrix)) >= 13, 11 + MARGIN, "ten more mismatches")
        last = clients.resident_kib(self.tavrix.proc.pid)

        answered = self.sim.requests().count(":get_data\r")
        logged = entries(self.tavrix)[1:]
        self.assertEqual(set(logged), {"Wrong number of values is received!"})
        self.assertIn(len(logged), (answered - 1, answered), "one entry per answer")
        self.assertEqual(sensors(self.port)["T1"]["records"], [])
        self.assertLess(last - first, 512, f"resident memory grew from {first} to {last} KiB")


if __name__ == "__main__":
    unittest.main()
