"""MQTT publishing end to end, with a real broker (Debian's mosquitto, started on a free loopback
port with its own configuration) and its command-line subscriber: every stored answer on each
sensor's topic as /sensors shows it, the retained status and discovery messages, the last will,
the device's silence, the broker going away and coming back, and the program without the section
as it always was.

Paths from CTest besides the harness's: MOSQUITTO_BIN, MOSQUITTO_SUB_BIN; MQTT_CHECK_MEMORY=1 where
resident memory means something (not under a sanitizer).
"""

import json
import os
import re
import signal
import subprocess

import harness
from device_sim import start_devsim
from harness import STAMP, config_text, free_port

MOSQUITTO_BIN = os.environ.get("MOSQUITTO_BIN", "")
MOSQUITTO_SUB_BIN = os.environ.get("MOSQUITTO_SUB_BIN", "")
CHECK_MEMORY = os.environ.get("MQTT_CHECK_MEMORY") == "1"

# The engine's wait for an answer, the period, and a margin for slow (sanitizer) builds.
SILENCE_SEEN_WITHIN = 10 + 1 + 20

# Names that need their topic level escaped, and one that does not.
NAMES = "T1;T/2;A+b#;50%"
TOPICS = {"T1": "T1", "T/2": "T%2F2", "A+b#": "A%2Bb%23", "50%": "50%25"}
CLIENT_ID = "tavrix oven"
NODE = "tavrix_oven"


def object_id(name):
    return name.encode().hex()


class Broker:
    """A mosquitto of its own on a free loopback port; stop and start it again on the same port."""

    def __init__(self, test):
        self.test = test
        self.port = free_port()
        self.config = os.path.join(test.dir, "mosquitto.conf")
        with open(self.config, "w") as f:
            f.write(f"listener {self.port} 127.0.0.1\nallow_anonymous true\npersistence false\n"
                    "log_dest stderr\n")
        self.runs = 0
        self.start()

    def start(self):
        self.runs += 1
        self.process = self.test.start([MOSQUITTO_BIN, "-c", self.config], f"mosquitto{self.runs}")
        harness.wait_listening(self.port)

    def stop(self):
        self.process.proc.send_signal(signal.SIGTERM)
        self.process.wait_exit()

    def retained(self, topic_filter):
        """The retained messages under `topic_filter`: {topic: payload}."""
        done = subprocess.run([MOSQUITTO_SUB_BIN, "-p", str(self.port), "-t", topic_filter,
                               "--retained-only", "-W", "1", "-F", "%r %q %t %p"],
                              capture_output=True, timeout=30)
        messages = {}
        for line in done.stdout.decode().splitlines():
            retain, qos, topic, payload = line.split(" ", 3)
            self.test.assertEqual(retain, "1", line)
            messages[topic] = payload
        return messages

    def subscribe(self, name, *topic_filters):
        """A subscriber that writes "retain qos topic payload" lines to its output file."""
        argv = [MOSQUITTO_SUB_BIN, "-p", str(self.port), "-F", "%r %q %t %p"]
        for t in topic_filters:
            argv += ["-t", t]
        before = self.connected_clients()
        sub = self.test.start(argv, name)
        # The subscription follows the connect at once; tavrix takes far longer to publish.
        harness.wait_until(lambda: self.connected_clients() > before, 10, "the subscriber to connect")
        return sub

    def log(self):
        return self.process.stderr()

    def connected_clients(self):
        return len(re.findall(r"New client connected", self.log()))


def messages(sub):
    """The subscriber's messages so far: [(retain, qos, topic, payload)]."""
    out = []
    for line in sub.stdout().splitlines():
        parts = line.split(" ", 3)
        if len(parts) == 4:
            out.append((parts[0], parts[1], parts[2], parts[3]))
    return out


def mqtt_section(broker, discovery=True):
    return ("Mqtt:\n"
            f"  Broker: 127.0.0.1:{broker.port}\n"
            "  Topic: tavrix/oven\n"
            f"  ClientId: {CLIENT_ID}\n"
            f"  Discovery: {'true' if discovery else 'false'}\n")


def socket_ports(pid):
    """The local and remote ports of the TCP sockets the process holds."""
    inodes = set()
    for fd in os.listdir(f"/proc/{pid}/fd"):
        try:
            target = os.readlink(f"/proc/{pid}/fd/{fd}")
        except OSError:
            continue
        m = re.fullmatch(r"socket:\[(\d+)\]", target)
        if m:
            inodes.add(m.group(1))
    states = []
    for table in ("/proc/net/tcp", "/proc/net/tcp6"):
        with open(table) as f:
            for line in f.read().splitlines()[1:]:
                fields = line.split()
                if fields[9] in inodes:
                    states.append((int(fields[1].split(":")[1], 16), int(fields[2].split(":")[1], 16)))
    return states


def resident_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        return int(re.search(r"VmRSS:\s+(\d+) kB", f.read()).group(1))


class MqttTest(harness.E2ETest):
    def setUp(self):
        super().setUp()
        self.assertTrue(MOSQUITTO_BIN and MOSQUITTO_SUB_BIN, "MOSQUITTO_BIN or MOSQUITTO_SUB_BIN is not set")
        self.broker = Broker(self)

    def start_publishing(self, *devsim_options, discovery=True):
        self.sim = start_devsim(self, "--names", NAMES, *devsim_options)
        self.port = free_port()
        self.tavrix = self.start_tavrix(config_text(self.sim.link, 1, "127.0.0.1", self.port)
                                        + mqtt_section(self.broker, discovery))
        self.tavrix.wait_for_stderr(rf"^{STAMP}Listening and serving HTTP on 127\.0\.0\.1:{self.port}$")
        harness.wait_listening(self.port)

    def sensors(self):
        client = harness.Http(self.port)
        try:
            status, _, body = client.get("/sensors")
        finally:
            client.close()
        self.assertEqual(status, 200)
        return json.loads(body)

    def readings_on_topics(self, sub):
        """{name: [(value, time)]} of the sensor messages received, in order."""
        by_topic = {f"tavrix/oven/sensors/{t}": n for n, t in TOPICS.items()}
        got = {n: [] for n in TOPICS}
        for retain, qos, topic, payload in messages(sub):
            if topic in by_topic:
                self.assertEqual((retain, qos), ("0", "0"), (topic, payload))  # live, QoS 0
                p = json.loads(payload)
                self.assertEqual(list(p), ["value", "time"], payload)
                got[by_topic[topic]].append((p["value"], p["time"]))
        return got

    def test_every_stored_answer_arrives_as_sensors_shows_it(self):
        sub = self.broker.subscribe("sub", "tavrix/oven/#", "homeassistant/#")
        self.start_publishing()
        self.tavrix.wait_for_stderr(
            rf"^{STAMP}Publishing to the MQTT broker 127\.0\.0\.1:{self.broker.port} as {CLIENT_ID}$")
        harness.wait_until(lambda: min(len(v) for v in self.readings_on_topics(sub).values()) >= 4, 30,
                           "four readings of every sensor")
        sensors = self.sensors()
        newest = {n: s["records"][0]["CreatedAt"] for n, s in sensors.items()}
        harness.wait_until(lambda: all(newest[n] in [t for _, t in r]
                                       for n, r in self.readings_on_topics(sub).items()), 10,
                           "the messages of the newest stored answer")
        got = self.readings_on_topics(sub)
        self.assertEqual(sorted(sensors), sorted(TOPICS))
        for name, sensor in sensors.items():
            stored = [(r["value"], r["CreatedAt"]) for r in reversed(sensor["records"])]
            # The messages from the oldest reading the ring holds up to its newest are exactly
            # the stored readings, oldest first: none lost, none twice, none invented.
            first = got[name].index(stored[0])
            last = got[name].index(stored[-1])
            self.assertEqual(got[name][first:last + 1], stored, name)

        # Discovery: each sensor's configuration before its first value, retained.
        order = [topic for _, _, topic, _ in messages(sub)]
        for name, level in TOPICS.items():
            config_topic = f"homeassistant/sensor/{NODE}/{object_id(name)}/config"
            self.assertLess(order.index(config_topic), order.index(f"tavrix/oven/sensors/{level}"), name)
        retained = self.broker.retained("#")
        self.assertEqual(retained["tavrix/oven/status"], "online")
        for name, level in TOPICS.items():
            config = json.loads(retained[f"homeassistant/sensor/{NODE}/{object_id(name)}/config"])
            self.assertEqual(config["name"], name)
            self.assertEqual(config["unique_id"], f"{NODE}_{object_id(name)}")
            self.assertEqual(config["state_topic"], f"tavrix/oven/sensors/{level}")
            self.assertEqual(config["value_template"], "{{ value_json.value }}")
            self.assertEqual(config["availability_topic"], "tavrix/oven/status")
            self.assertEqual(config["device"]["identifiers"], [NODE])
            self.assertEqual(config["device"]["name"], CLIENT_ID)
            self.assertEqual(config["device"]["model"], "tavrix")
            self.assertRegex(config["device"]["sw_version"], r"^\d+\.\d+\.\d+$")
            # The retained value is one that /sensors showed or a newer one.
            value = json.loads(retained[f"tavrix/oven/sensors/{level}"])
            self.assertGreaterEqual(value["time"][:19], newest[name][:19])

        # Ctrl-C: "offline" published and a clean disconnect, then the end Ctrl-C always gave.
        self.tavrix.proc.send_signal(signal.SIGINT)
        self.assertEqual(self.tavrix.wait_exit(), -signal.SIGINT)
        self.assertEqual(self.broker.retained("tavrix/oven/status"), {"tavrix/oven/status": "offline"})
        self.assertRegex(self.broker.log(), rf"Client {CLIENT_ID} disconnected\.")
        self.assertNotRegex(self.broker.log(), rf"Client {CLIENT_ID} closed its connection")

    def test_silence_turns_status_offline_and_a_kill_leaves_the_last_will(self):
        sub = self.broker.subscribe("sub", "tavrix/oven/status")
        self.start_publishing(discovery=False)
        harness.wait_until(lambda: "online" in [p for _, _, _, p in messages(sub)], 30, "online")
        self.sim.process.proc.send_signal(signal.SIGUSR2)
        harness.wait_until(lambda: self.broker.retained("tavrix/oven/status") == {"tavrix/oven/status": "offline"},
                           SILENCE_SEEN_WITHIN, "offline while the device is silent")
        self.sim.process.proc.send_signal(signal.SIGUSR2)
        harness.wait_until(lambda: self.broker.retained("tavrix/oven/status") == {"tavrix/oven/status": "online"},
                           SILENCE_SEEN_WITHIN, "online when it answers again")
        # "offline" first when tavrix connected before the device's first answer.
        statuses = [p for _, _, _, p in messages(sub)]
        self.assertIn(statuses, (["online", "offline", "online"], ["offline", "online", "offline", "online"]))

        self.tavrix.proc.send_signal(signal.SIGKILL)
        self.tavrix.wait_exit()
        harness.wait_until(lambda: self.broker.retained("tavrix/oven/status") == {"tavrix/oven/status": "offline"},
                           10, "the last will")
        self.assertRegex(self.broker.log(), rf"Client {CLIENT_ID} closed its connection")

    def test_broker_away_and_back(self):
        self.start_publishing(discovery=True)
        address = rf"127\.0\.0\.1:{self.broker.port}"
        self.tavrix.wait_for_stderr(rf"^{STAMP}Publishing to the MQTT broker {address} as {CLIENT_ID}$")
        harness.wait_until(lambda: len(self.broker.retained("tavrix/oven/sensors/#")) == len(TOPICS), 30,
                           "every sensor's value")
        self.broker.stop()
        self.tavrix.wait_for_stderr(rf"^{STAMP}The MQTT broker {address} cannot be reached: ")

        # Away: tries at 1, 2 and 4 s, logged once; serving and polling go on; memory stays flat.
        resident_before = resident_kib(self.tavrix.proc.pid)
        away_since = self.sensors()["T1"]["records"][0]["CreatedAt"]
        # Each look at /sensors asserts a 200: serving goes on throughout.
        harness.wait_until(lambda: records_after(self.sensors(), away_since) >= 8, 30,
                           "eight polls while the broker is away")
        if CHECK_MEMORY:
            self.assertLess(resident_kib(self.tavrix.proc.pid) - resident_before, 512)
        log = self.tavrix.stderr()
        self.assertEqual(len(re.findall("cannot be reached", log)), 1, log)

        # Back: logged once, and the broker (which kept nothing) has every sensor's newest value,
        # its discovery configuration and the status again.
        self.broker.start()
        self.tavrix.wait_for_stderr(rf"^{STAMP}The MQTT broker {address} can be reached again$", 90)
        harness.wait_until(lambda: len(self.broker.retained("tavrix/oven/sensors/#")) == len(TOPICS), 10,
                           "every sensor's value again")
        retained = self.broker.retained("#")
        self.assertEqual(retained["tavrix/oven/status"], "online")
        for name, level in TOPICS.items():
            self.assertIn(f"homeassistant/sensor/{NODE}/{object_id(name)}/config", retained)
            self.assertGreater(json.loads(retained[f"tavrix/oven/sensors/{level}"])["time"], away_since)
        log = self.tavrix.stderr()
        self.assertEqual(len(re.findall("cannot be reached", log)), 1, log)
        self.assertEqual(len(re.findall("can be reached again", log)), 1, log)

    def test_a_broker_that_is_not_host_and_port_is_refused_at_start(self):
        self.broker.stop()
        for broker in ("mqtt://127.0.0.1:1883", "127.0.0.1:99999", "a b"):
            sim = start_devsim(self, "--names", "T1", name=f"devsim{len(self.processes)}")
            tavrix = self.start_tavrix(config_text(sim.link, 1, "127.0.0.1", free_port())
                                       + f"Mqtt:\n  Broker: {broker}\n", name=f"tavrix{len(self.processes)}")
            self.assertEqual(tavrix.wait_exit(), 1)
            self.assertRegex(tavrix.stderr(),
                             rf'^{STAMP}Failed to use the Mqtt section: Mqtt: Broker "{re.escape(broker)}" '
                             r"is not a host with an optional port \(like 192\.168\.1\.10:1883\)\n$")

    def test_a_missing_client_library_is_a_fatal_start(self):
        # A file by the library's name that is no library: found first, and refused by the loader.
        libs = os.path.join(self.dir, "libs")
        os.mkdir(libs)
        with open(os.path.join(libs, "libmosquitto.so.1"), "w") as f:
            f.write("not a library\n")
        sim = start_devsim(self, "--names", "T1")
        tavrix = self.start_tavrix(config_text(sim.link, 1, "127.0.0.1", free_port()) + mqtt_section(self.broker),
                                   env=dict(os.environ, LD_LIBRARY_PATH=libs))
        self.assertEqual(tavrix.wait_exit(), 1)
        self.assertRegex(tavrix.stderr(),
                         rf"^{STAMP}Failed to use the Mqtt section: the MQTT client library cannot be "
                         rf"loaded: {re.escape(libs)}/libmosquitto\.so\.1: .+\n$")
        self.assertEqual(self.broker.connected_clients(), 0)


def mqtt_libraries(pid):
    """The MQTT client and TLS libraries mapped into the process, by file name."""
    with open(f"/proc/{pid}/maps") as f:
        paths = {line.split()[5] for line in f if len(line.split()) > 5}
    return {os.path.basename(p) for p in paths
            if os.path.basename(p).startswith(("libmosquitto.so", "libssl.so", "libcrypto.so"))}


def records_after(sensors, since):
    return sum(1 for r in sensors["T1"]["records"] if r["CreatedAt"] > since)


class SectionAbsentTest(harness.E2ETest):
    """The program without the section: the log as it always was, no connection of any kind, and
    Ctrl-C ending it as before; with the section, the same answers."""

    def run_once(self, sim, port, section, name):
        tavrix = self.start_tavrix(config_text(sim.link, 1, "127.0.0.1", port) + section, name=name)
        tavrix.wait_for_stderr(rf"^{STAMP}Listening and serving HTTP on 127\.0\.0\.1:{port}$")
        harness.wait_listening(port)
        client = harness.Http(port)
        try:
            harness.wait_until(lambda: json.loads(client.get("/sensors")[2]).get("T1", {}).get("records"),
                               10, "a reading")
            answers = [client.get(path)[0:3:2] for path in ("/sensors?limit=0", "/sensors/nope",
                                                              "/swagger/doc.json", "/nowhere")]
        finally:
            client.close()
        # Sockets held: the listener and accepted connections (and, with the section, the broker's).
        states = socket_ports(tavrix.proc.pid)
        libraries = mqtt_libraries(tavrix.proc.pid)
        tavrix.proc.send_signal(signal.SIGINT)
        status = tavrix.wait_exit()
        return answers, states, status, re.sub(rf"(?m)^{STAMP}", "", tavrix.stderr()), libraries

    def test_without_the_section_nothing_changes(self):
        self.assertTrue(MOSQUITTO_BIN, "MOSQUITTO_BIN is not set")
        broker = Broker(self)
        sim = start_devsim(self, "--names", "T1;T2", "--values", "1;2")
        port = free_port()
        answers, states, status, log, libraries = self.run_once(sim, port, "", "absent")
        self.assertEqual(log, f"Listening and serving HTTP on 127.0.0.1:{port}\n")
        # Neither the MQTT client nor the TLS libraries it brings: their memory and start time.
        self.assertEqual(libraries, set())
        self.assertEqual(status, -signal.SIGINT)
        self.assertTrue(states and all(local == port for local, _ in states), states)  # HTTP only
        self.assertEqual(broker.connected_clients(), 0)

        on_answers, on_states, on_status, on_log, on_libraries = self.run_once(sim, port, mqtt_section(broker),
                                                                               "on")
        self.assertTrue(any(lib.startswith("libmosquitto.so") for lib in on_libraries), on_libraries)
        self.assertEqual(on_answers, answers)
        self.assertEqual(on_status, -signal.SIGINT)
        self.assertIn(broker.port, [remote for _, remote in on_states])  # the broker's connection
        self.assertEqual(broker.connected_clients(), 1)
