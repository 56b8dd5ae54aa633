"""The Windows build end to end under Wine: tavrix.exe and tavrixw.exe against the device simulator on
a pty mapped to COM ports, with HTTP clients on Linux.

Environment (set by CTest): TAVRIX_EXE, TAVRIXW_EXE, DEVSIM_BIN (the Linux build's simulator),
WINEPREFIX and the other WINE* variables of the windows-release test preset.

The COM ports are set up once for the module and removed at its end. Each points at a fixed link path
in a folder of the module's own; every test starts its own simulator at that path.
- COM7: a dosdevices link only (opening by name).
- COM8, COM9: values under HKLM\\Software\\Wine\\Ports, which Wine's mount manager turns into dosdevices
  links and HARDWARE\\DEVICEMAP\\SERIALCOMM values when the wine server starts anew (the listing that
  "auto" reads). The restart would disturb any other Wine process, so CTest runs this module alone.
"""

import json
import os
import pty
import re
import select
import signal
import shutil
import subprocess
import tempfile
import threading
import unittest

import framing
import harness
import live_test
import mqtt_test
from device_sim import start_devsim
from harness import STAMP, config_text, free_port

TAVRIX_EXE = os.environ.get("TAVRIX_EXE", "")
TAVRIXW_EXE = os.environ.get("TAVRIXW_EXE", "")

# Registry ports first, in listing order: the mount manager lists them in the order they were added.
REGISTRY_PORTS = ["COM8", "COM9"]
LINK_ONLY_PORT = "COM7"
PORTS_KEY = r"HKLM\Software\Wine\Ports"
SERIALCOMM_KEY = r"HKLM\HARDWARE\DEVICEMAP\SERIALCOMM"

# A wine command (reg, a server restart) that takes longer than this has hung.
WINE_COMMAND_TIMEOUT = 60
# The first program after a server restart also starts Wine's services.
START_TIMEOUT = 30
# Requests sent until one is answered within a millisecond (its elapsed time then reads in µs).
MICRO_REQUESTS = 300

ports_dir = None
port_links = {}


def dosdevices_link(port):
    return os.path.join(os.environ["WINEPREFIX"], "dosdevices", port.lower())


def run_quietly(argv, check=True):
    """Runs a wine command with its output in a file: not a pipe, because the Wine services it may start
    inherit its streams and would hold a pipe open long after it ends."""
    with tempfile.TemporaryFile() as output:
        result = subprocess.run(argv, stdin=subprocess.DEVNULL, stdout=output, stderr=subprocess.STDOUT,
                                timeout=WINE_COMMAND_TIMEOUT)
        output.seek(0)
        text = output.read().decode("utf-8", "replace")
    if check and result.returncode != 0:
        raise AssertionError(f"{' '.join(argv)} failed ({result.returncode}): {text}")
    return result.returncode, text


def wine_command(*argv):
    return run_quietly(["wine", *argv])[1]


def restart_wineserver():
    """Ends the prefix's wine server so that the next one reads the Ports values anew. A persistent
    server (as scripts/test starts one) is started again persistent."""
    was_running = run_quietly(["wineserver", "-k"], check=False)[0] == 0
    run_quietly(["wineserver", "-w"], check=False)
    if was_running:
        run_quietly(["wineserver", "-p"])


def remove_ports():
    for port in REGISTRY_PORTS:
        run_quietly(["wine", "reg", "delete", PORTS_KEY, "/v", port, "/f"], check=False)
    # The mount manager adds links for the values but never removes them.
    for port in [LINK_ONLY_PORT, *REGISTRY_PORTS]:
        if os.path.lexists(dosdevices_link(port)):
            os.unlink(dosdevices_link(port))


def setUpModule():
    global ports_dir
    if not os.path.isfile(harness.DEVSIM_BIN):
        raise unittest.SkipTest(f"no Linux device simulator at '{harness.DEVSIM_BIN}': build the "
                                "linux-release preset first, or set TAVRIX_LINUX_DEVSIM when configuring")
    if not os.environ.get("WINEPREFIX"):
        raise AssertionError("WINEPREFIX is not set: run these tests with `ctest --preset windows-release`, "
                             "which gives them the build's private prefix")
    ports_dir = tempfile.mkdtemp(prefix="tavrix-wine-ports-")
    for port in [LINK_ONLY_PORT, *REGISTRY_PORTS]:
        port_links[port] = os.path.join(ports_dir, f"tty{port}")
    try:
        for port in REGISTRY_PORTS:
            wine_command("reg", "add", PORTS_KEY, "/v", port, "/d", port_links[port], "/f")
        restart_wineserver()
        os.symlink(port_links[LINK_ONLY_PORT], dosdevices_link(LINK_ONLY_PORT))
        listed = wine_command("reg", "query", SERIALCOMM_KEY)
        for port in REGISTRY_PORTS:
            if not re.search(rf"\s{port}\s*$", listed, re.M):
                raise AssertionError(f"{port} is not listed under {SERIALCOMM_KEY}:\n{listed}")
    except BaseException:
        tearDownModule()
        raise


def tearDownModule():
    remove_ports()
    # The next server drops the ports from SERIALCOMM again.
    restart_wineserver()
    if ports_dir:
        shutil.rmtree(ports_dir, ignore_errors=True)


def log_entries(text):
    """The messages of the log entries, without their time stamps."""
    return re.findall(rf"(?m)^{STAMP}(.*)$", text)


class WineTest(harness.E2ETest):
    def start_exe(self, exe, config, name):
        with open(os.path.join(self.dir, "tavrix.yml"), "w") as f:
            f.write(config)
        return self.start(["wine", exe], name)

    def wait_listening(self, process, port):
        process.wait_for_stderr(rf"^{STAMP}Listening and serving HTTP on 127\.0\.0\.1:{port}$", START_TIMEOUT)
        harness.wait_listening(port, START_TIMEOUT)

    def wait_readings(self, client, count):
        def enough():
            status, _, body = client.get("/sensors")
            sensors = json.loads(body) if status == 200 else {}
            return sensors if len(sensors.get("T1", {}).get("records", [])) >= count else None
        return harness.wait_until(enough, 15, f"{count} readings of T1")

    def serve_from_com7(self, exe, name):
        """Runs `exe` against a simulator on COM7; checks the readings and the request log."""
        sim = start_devsim(self, "--names", "T1;T2;Temp,out", link=port_links[LINK_ONLY_PORT])
        port = free_port()
        tavrix = self.start_exe(exe, config_text(LINK_ONLY_PORT, 1, "127.0.0.1", port), name)
        self.wait_listening(tavrix, port)

        client = harness.Http(port)
        sensors = self.wait_readings(client, 2)
        self.assertEqual(sorted(sensors), ["T1", "T2", "Temp.out"])
        newest, older = sensors["T1"]["records"][:2]
        self.assertEqual(list(newest), ["ID", "CreatedAt", "UpdatedAt", "DeletedAt", "value"])
        self.assertRegex(newest["value"], r"^21\.\d+$")
        self.assertGreater(newest["CreatedAt"], older["CreatedAt"])
        status, headers, body = client.get("/sensors/Temp.out?limit=1")
        self.assertEqual(status, 200)
        self.assertEqual(headers["Content-Type"], "application/json; charset=utf-8")
        self.assertRegex(json.loads(body)["records"][0]["value"], r"^23\.\d+$")
        with open(os.path.join(harness.SWAGGER_UI_DIR, "swagger-ui-es-bundle.js"), "rb") as f:
            bundle = f.read()
        # Sent as written: the dot segments are resolved by tavrix, not by the client.
        status, headers, body = client.get("/swagger/swagger-ui.css/../swagger-ui-es-bundle.js")
        self.assertEqual((status, headers["Content-Type"]), (200, "text/css; charset=utf-8"))
        self.assertTrue(body == bundle, f"{len(body)} bytes, not the bundle's {len(bundle)}")
        client.close()

        # The engine asked for the names once, then for values once per period.
        requests = sim.requests()
        self.assertEqual(requests[0], ":get_data_h\r")
        self.assertGreaterEqual(len(requests), 3)
        self.assertEqual(set(requests[1:]), {":get_data\r"})

        harness.wait_until(lambda: '"/sensors/Temp.out?limit=1"' in tavrix.stdout(), 5, "the request log line")
        self.assertRegex(tavrix.stdout(),
                         r'(?m)^\[\w+\] \d{4}/\d{2}/\d{2} - \d{2}:\d{2}:\d{2} \| 200 \|.*\| +127\.0\.0\.1 \| GET +"/sensors"\r?$')
        self.assertEqual(log_entries(tavrix.stderr()), [f"Listening and serving HTTP on 127.0.0.1:{port}"])
        harness.assert_request_log_aligned(self, tavrix.stdout())
        return tavrix

    def test_console_program_serves_readings_polled_through_a_com_port(self):
        self.serve_from_com7(TAVRIX_EXE, "tavrix")

    def test_windowed_program_writes_its_logs_to_redirected_streams(self):
        self.serve_from_com7(TAVRIXW_EXE, "tavrixw")

    def test_console_shows_the_request_log_in_its_own_characters(self):
        """Standard output on a terminal: Wine makes a console of it, and the terminal (UTF-8) shows
        what the console holds. Bytes written to the console would be read in its OEM code page,
        and the micro sign would arrive as "┬╡"."""
        start_devsim(self, link=port_links[LINK_ONLY_PORT])
        port = free_port()
        with open(os.path.join(self.dir, "tavrix.yml"), "w") as f:
            f.write(config_text(LINK_ONLY_PORT, 1, "127.0.0.1", port))
        master, terminal = pty.openpty()
        env = dict(os.environ, LANG="C.UTF-8", LC_ALL="C.UTF-8")
        tavrix = self.start(["wine", TAVRIX_EXE], "tavrix", env=env, stdout=terminal)
        os.close(terminal)
        screen = bytearray()
        done = threading.Event()

        def read_screen():
            while not done.is_set():
                if select.select([master], [], [], 0.2)[0]:
                    try:
                        screen.extend(os.read(master, 65536))
                    except OSError:  # the terminal's other side is gone
                        return
        reader = threading.Thread(target=read_screen)
        reader.start()

        def shown():
            # The console draws with cursor moves and erasures; the characters are what is left.
            return re.sub(r"\x1b\[[0-9;?]*[A-Za-z]", "", bytes(screen).decode("utf-8", "replace"))
        try:
            self.wait_listening(tavrix, port)
            client = harness.Http(port)
            for _ in range(MICRO_REQUESTS):
                client.get("/nothing-here")
                if re.search(r"\d\u00b5s", shown()):
                    break
            client.close()
            harness.wait_until(lambda: re.search(r"\d\u00b5s", shown()), 10,
                               f"an elapsed time in \u00b5s on the console; it shows:\n{shown()[-2000:]}")
            self.assertIn("/nothing-here", shown())
            self.assertNotIn("\u252c\u2561", shown())  # ┬╡: the bytes read in code page 437
        finally:
            tavrix.stop()
            done.set()
            reader.join()
            os.close(master)

    def test_windowed_program_writes_its_fatal_entry_to_a_redirected_stream(self):
        tavrixw = self.start(["wine", TAVRIXW_EXE], "tavrixw")
        self.assertEqual(tavrixw.wait_exit(START_TIMEOUT), 1)
        self.assertEqual(log_entries(tavrixw.stderr()),
                         ["Failed to open config file with name: open configs/tavrix.yml: No such file or directory"])

    def test_auto_finds_the_device_on_the_second_port(self):
        silent = start_devsim(self, "--silent", name="silent", link=port_links["COM8"])
        sim = start_devsim(self, "--names", "T1; T2 ,x", name="device", link=port_links["COM9"])
        port = free_port()
        tavrix = self.start_exe(TAVRIX_EXE, config_text("auto", 1, "127.0.0.1", port), "tavrix")
        self.wait_listening(tavrix, port)

        entries = log_entries(tavrix.stderr())
        self.assertEqual(entries[0], "Going to scan available serial ports for device...")
        self.assertIn("Failed to request [COM8]: no response from the device", entries)
        # Ports of the machine itself may come first; ours follow in the order they were added.
        first = entries.index("Failed to request [COM8]: no response from the device")
        self.assertEqual(entries[first:], [
            "Failed to request [COM8]: no response from the device",
            "No response from [COM8]",
            "[COM9] found! Response is T1; T2 ,x",
            f"Listening and serving HTTP on 127.0.0.1:{port}",
        ])

        client = harness.Http(port)
        sensors = self.wait_readings(client, 1)
        self.assertEqual(sorted(sensors), ["T1", "T2 .x"])
        client.close()
        # The probe asked once; the engine opened the port anew and asked again.
        self.assertEqual(silent.requests(), [":get_data_h\r"])
        self.assertEqual(sim.requests()[:3], [":get_data_h\r", ":get_data_h\r", ":get_data\r"])

    def test_auto_without_a_device_is_fatal(self):
        # No simulator: the ports' links lead nowhere. Wine still opens a port that its registry lists
        # and fails on its line settings.
        tavrix = self.start_exe(TAVRIX_EXE, config_text("auto", 1, "127.0.0.1", free_port()), "tavrix")
        self.assertEqual(tavrix.wait_exit(START_TIMEOUT), 1)
        entries = log_entries(tavrix.stderr())
        self.assertIn("Failed to open [COM8]: Invalid serial port", entries)
        first = entries.index("Failed to open [COM8]: Invalid serial port")
        self.assertEqual(entries[first:], [
            "Failed to open [COM8]: Invalid serial port",
            "No response from [COM8]",
            "Failed to open [COM9]: Invalid serial port",
            "No response from [COM9]",
            "Failed to determine serial port name: no device found",
        ])
        self.assertNotIn("Listening and serving HTTP", tavrix.stderr())

    def test_missing_com_port_is_fatal(self):
        # COM7's link leads nowhere while no simulator runs.
        tavrix = self.start_exe(TAVRIX_EXE, config_text(LINK_ONLY_PORT, 1, "127.0.0.1", free_port()), "tavrix")
        self.assertEqual(tavrix.wait_exit(START_TIMEOUT), 1)
        self.assertEqual(log_entries(tavrix.stderr())[-1], "Failed to open serial port: Serial port not found")

    def test_requests_whose_framing_is_in_doubt_are_refused_and_closed(self):
        start_devsim(self, link=port_links[LINK_ONLY_PORT])
        port = free_port()
        tavrix = self.start_exe(TAVRIX_EXE, config_text(LINK_ONLY_PORT, 1, "127.0.0.1", port), "tavrix")
        self.wait_listening(tavrix, port)
        for what, data, statuses, closed in framing.framing_cases():
            with self.subTest(what):
                self.assertEqual(framing.exchange(port, data), (statuses, closed))
        expect = ["Host: t", "Expect: 100-continue"]
        self.assertEqual(framing.continue_exchange(port, expect + ["Content-Length: 5"], b"hello"), [100, 200])
        self.assertEqual(framing.continue_exchange(port, expect + ["Content-Length: 1000000"], b""), [413])
        self.assertNotIn('"/smuggled"', tavrix.stdout())
        self.assertIsNone(tavrix.proc.poll(), "tavrix.exe ended")

    def test_live_stream_and_cors(self):
        start_devsim(self, "--names", "T1;T2", link=port_links[LINK_ONLY_PORT])
        port = free_port()
        origin = "http://dash.example:3000"
        config = (config_text(LINK_ONLY_PORT, 1, "127.0.0.1", port) + "Live:\n  Enabled: true\n"
                  + f'Cors:\n  AllowOrigins: ["{origin}"]\n')
        tavrix = self.start_exe(TAVRIX_EXE, config, "tavrix")
        self.wait_listening(tavrix, port)
        stream = live_test.Stream(port, f"Origin: {origin}\r\n", timeout=START_TIMEOUT)
        self.assertIn("\r\nContent-Type: text/event-stream\r\n", stream.head)
        self.assertIn(f"\r\nAccess-Control-Allow-Origin: {origin}\r\n", stream.head)
        self.assertEqual(stream.next(), {"retry": "5000"})
        ids = [int(stream.next_event("readings")["id"]) for _ in range(3)]
        self.assertEqual(ids, [ids[0], ids[0] + 1, ids[0] + 2])
        stream.close()
        again = live_test.Stream(port, f"Last-Event-ID: {ids[0]}\r\n", timeout=START_TIMEOUT)
        self.assertEqual(int(again.next_event("readings")["id"]), ids[0] + 1)
        again.close()

        client = harness.Http(port)
        status, headers, _ = client.get("/sensors", {"Origin": origin, "Access-Control-Request-Method": "GET"},
                                        method="OPTIONS")
        self.assertEqual((status, headers.get("Access-Control-Allow-Origin")), (204, origin))
        status, headers, _ = client.get("/sensors", {"Origin": "http://other.example"})
        self.assertEqual(status, 200)
        self.assertNotIn("Access-Control-Allow-Origin", headers)
        client.close()
        self.assertIsNone(tavrix.proc.poll(), "tavrix.exe ended")

    def test_unplug_while_serving_ends_the_process(self):
        start_devsim(self, "--unplug-after", "3", link=port_links[LINK_ONLY_PORT])
        port = free_port()
        tavrix = self.start_exe(TAVRIX_EXE, config_text(LINK_ONLY_PORT, 1, "127.0.0.1", port), "tavrix")
        self.wait_listening(tavrix, port)
        # Under load until the end: the lines the serving thread holds are written before it.
        load = subprocess.Popen(["wrk", "-t1", "-c16", "-d20s", f"http://127.0.0.1:{port}/sensors"],
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        self.assertEqual(tavrix.wait_exit(15), 1)
        load.send_signal(signal.SIGINT)  # wrk stops and reports its count
        report = load.communicate(timeout=30)[0]
        self.assertRegex(log_entries(tavrix.stderr())[-1], r"^Failed to request data from device: .+")
        answered = re.search(r"(\d+) requests in", report)
        self.assertIsNotNone(answered, report)
        lines = [line for line in tavrix.stdout().splitlines() if '"/sensors"' in line]
        # Each serving thread may end with an answer sent and its line not yet held.
        threads = max(1, len(os.sched_getaffinity(0)) - 1)
        self.assertGreaterEqual(len(lines), int(answered.group(1)) - threads, report)


if __name__ == "__main__":
    unittest.main()


class WineMqttTest(harness.E2ETest):
    """tavrix.exe publishing to a real broker on Linux: readings as /sensors shows them, the broker
    away and back, and the last will when the program is killed."""

    def test_publishes_reconnects_and_leaves_its_last_will(self):
        self.assertTrue(mqtt_test.MOSQUITTO_BIN and mqtt_test.MOSQUITTO_SUB_BIN, "mosquitto is not set")
        broker = mqtt_test.Broker(self)
        sub = broker.subscribe("sub", "tavrix/oven/#")
        start_devsim(self, "--names", "T1;T/2", link=port_links[LINK_ONLY_PORT])
        port = free_port()
        with open(os.path.join(self.dir, "tavrix.yml"), "w") as f:
            f.write(config_text(LINK_ONLY_PORT, 1, "127.0.0.1", port) + mqtt_test.mqtt_section(broker))
        tavrix = self.start(["wine", TAVRIX_EXE], "tavrix")
        tavrix.wait_for_stderr(rf"^{STAMP}Listening and serving HTTP on 127\.0\.0\.1:{port}\r?$", START_TIMEOUT)
        harness.wait_listening(port, START_TIMEOUT)

        def readings(level):
            return [json.loads(p) for _, _, t, p in mqtt_test.messages(sub) if t == f"tavrix/oven/sensors/{level}"]
        harness.wait_until(lambda: len(readings("T%2F2")) >= 3, 30, "three readings of T/2")
        client = harness.Http(port)
        _, _, body = client.get("/sensors")
        client.close()
        records = json.loads(body)["T/2"]["records"]
        stored = [{"value": r["value"], "time": r["CreatedAt"]} for r in reversed(records)]
        harness.wait_until(lambda: stored[-1] in readings("T%2F2"), 10, "the newest reading's message")
        got = readings("T%2F2")
        first = got.index(stored[0])
        self.assertEqual(got[first:first + len(stored)], stored)

        broker.stop()
        tavrix.wait_for_stderr(rf"^{STAMP}The MQTT broker 127\.0\.0\.1:{broker.port} cannot be reached: ", 30)
        broker.start()
        tavrix.wait_for_stderr(rf"^{STAMP}The MQTT broker 127\.0\.0\.1:{broker.port} can be reached again", 30)
        harness.wait_until(lambda: len(broker.retained("tavrix/oven/sensors/#")) == 2, 10, "both values again")
        self.assertEqual(broker.retained("tavrix/oven/status"), {"tavrix/oven/status": "online"})

        tavrix.proc.kill()
        tavrix.wait_exit()
        harness.wait_until(lambda: broker.retained("tavrix/oven/status") == {"tavrix/oven/status": "offline"},
                           60, "the last will")
