"""The Debian package under a real systemd: Debian 12 booted in a container (nspawn.py), the amd64
package installed there with apt-get, the device simulator running inside.

Environment: TAVRIX_DEB (the package scripts/package-linux built), DEVSIM_BIN (the native
simulator), TAVRIX_SYSTEMD_ROOT (a folder that keeps the container's root between runs). As root.

The steps share one container and run in the order of their names: a fresh install touches no
port; a named port is served through an unplug; the sandbox; two instances of tavrix@.service;
the purge.
"""

import json
import os
import re
import signal
import subprocess
import time
import unittest

import nspawn
from harness import Http, config_text, free_port, wait_until

TAVRIX_DEB = os.environ.get("TAVRIX_DEB", "")
DEVSIM_BIN = os.environ.get("DEVSIM_BIN", "")
ROOT_FOLDER = os.environ.get("TAVRIX_SYSTEMD_ROOT", "")
# The container runs no longer than this whatever happens to the test (its `timeout`): the
# test's bound once the root is made.
CONTAINER_LIFETIME = 180
# The unit's RestartSec=3 and a start of tavrix, with room for a busy machine.
RESTART_TIMEOUT = 30
# Longer than the unit's RestartSec: a restart the unit would make has been made by then.
RESTART_WINDOW = 5
# What systemd's dynamic users are given (systemd's DynamicUser= range).
DYNAMIC_UIDS = range(61184, 65520)
DIALOUT_GID = 20
DEB_INSIDE = "/root/tavrix.deb"
DEVSIM_INSIDE = "/usr/local/bin/devsim"
DEVICES = "/run/tavrix-test"
# tavrix's fatal entry when the device goes away.
FATAL = r"(?m)^\d{4}/\d\d/\d\d \d\d:\d\d:\d\d Failed to request data from device: "
NOTICE = ("No serial port named yet, so none is opened: edit /etc/tavrix/tavrix.yml (SerialPort: Name, "
          'or "auto" to try every port), then systemctl restart tavrix')

container = None


def setUpModule():
    global container
    if os.geteuid() != 0:
        raise unittest.SkipTest("needs root (systemd-nspawn)")
    for name, path in [("TAVRIX_DEB", TAVRIX_DEB), ("DEVSIM_BIN", DEVSIM_BIN)]:
        if not os.path.isfile(path):
            raise AssertionError(f"no file at {name}='{path}'")
    root = nspawn.prepare_root(ROOT_FOLDER)
    container = nspawn.Container(root, f"tavrix-test-{os.getpid()}",
                                 [(os.path.abspath(TAVRIX_DEB), DEB_INSIDE), (os.path.abspath(DEVSIM_BIN), DEVSIM_INSIDE)],
                                 os.path.join(ROOT_FOLDER, "nspawn.log"), CONTAINER_LIFETIME)
    try:
        container.boot()
        container.run("mkdir", "-p", DEVICES)
        container.run("apt-get", "install", "-y", "--no-install-recommends", DEB_INSIDE, timeout=120)
    except BaseException:
        container.poweroff()
        raise


def tearDownModule():
    if container:
        container.poweroff()


def show(unit, *properties):
    out = container.run("systemctl", "show", unit, *[f"--property={p}" for p in properties]).stdout
    return dict(line.split("=", 1) for line in out.splitlines() if "=" in line)


def restarts_of(unit):
    return int(show(unit, "NRestarts")["NRestarts"])


def journal(unit):
    """The unit's journal, messages only (systemd's own lines about it too)."""
    return container.run("journalctl", "--no-pager", "-o", "cat", "-u", unit).stdout


def sensors(port):
    """GET /sensors from the host (the container shares its network), or None."""
    client = Http(port)
    try:
        status, _, body = client.get("/sensors")
    except OSError:
        return None
    finally:
        client.close()
    return json.loads(body) if status == 200 else None


def newest(port, name):
    answer = sensors(port) or {}
    records = answer.get(name, {}).get("records")
    return records[0]["CreatedAt"] if records else ""


def wait_reading(port, name, newer_than="", unit="tavrix"):
    try:
        return wait_until(lambda: (newest(port, name) or "") > newer_than and newest(port, name), RESTART_TIMEOUT,
                          f"a reading of {name} on port {port} newer than '{newer_than}'")
    except AssertionError as e:
        raise AssertionError(f"{e}; the journal of {unit}:\n{journal(unit)}") from None


def write(inside, text):
    os.makedirs(os.path.dirname(container.path(inside)), exist_ok=True)
    with open(container.path(inside), "w") as f:
        f.write(text)


class Devsim:
    """The simulated device in the container, on a pty that root:dialout may use (mode 0660), as
    udev leaves a USB serial port."""

    def __init__(self, test, link, names):
        self.link = link
        self.proc = container.popen([DEVSIM_INSIDE, link, "--names", names], stdin=subprocess.DEVNULL,
                                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        test.addCleanup(self.stop)
        wait_until(lambda: os.path.lexists(container.path(link)) or self.proc.poll() is not None, 10,
                   f"devsim's link {link}")
        if self.proc.poll() is not None:
            raise AssertionError(f"devsim ended with {self.proc.returncode}")
        container.run("sh", "-c", f'chgrp dialout "$(readlink {link})" && chmod 0660 "$(readlink {link})"')

    def unplug(self):
        self.proc.send_signal(signal.SIGUSR1)
        self.proc.wait(10)

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            self.proc.wait(10)


class SystemdServiceTest(unittest.TestCase):
    def test_1_a_fresh_install_opens_no_port_and_says_what_to_do(self):
        # The postinst started the service: the sample names no port, so tavrix is not started.
        wait_until(lambda: NOTICE in journal("tavrix"), RESTART_TIMEOUT, f"the notice in the journal:\n{journal('tavrix')}")
        time.sleep(RESTART_WINDOW)
        state = show("tavrix", "ActiveState", "NRestarts", "ExecMainStartTimestampMonotonic", "UnitFileState")
        self.assertEqual(state["UnitFileState"], "enabled")
        self.assertEqual(state["ActiveState"], "inactive", state)
        self.assertEqual(state["NRestarts"], "0", journal("tavrix"))
        # ExecStart= never ran: the condition is checked before it.
        self.assertEqual(state["ExecMainStartTimestampMonotonic"], "0", state)
        self.assertEqual(journal("tavrix").count(NOTICE), 1, journal("tavrix"))

    def test_2_serves_and_is_started_again_after_an_unplug(self):
        device = Devsim(self, f"{DEVICES}/ttyUSBSIM", "T1;T2")
        port = free_port()
        write("/etc/tavrix/tavrix.yml", config_text(device.link, 1, "127.0.0.1", port))
        container.run("systemctl", "restart", "tavrix")
        before = wait_reading(port, "T1")

        # A user made for this start, in the group dialout, with no capabilities.
        pid = show("tavrix", "MainPID")["MainPID"]
        with open(container.path(f"/proc/{pid}/status")) as f:
            status = f.read()
        uids = [int(u) for u in re.search(r"(?m)^Uid:\s+(.*)$", status).group(1).split()]
        self.assertTrue(all(u in DYNAMIC_UIDS for u in uids), status)
        self.assertIn(DIALOUT_GID, [int(g) for g in re.search(r"(?m)^Groups:(.*)$", status).group(1).split()])
        self.assertRegex(status, r"(?m)^CapEff:\s+0+$")

        restarts = restarts_of("tavrix")
        device.unplug()
        wait_until(lambda: restarts_of("tavrix") > restarts, RESTART_TIMEOUT, f"a restart of tavrix:\n{journal('tavrix')}")
        wait_until(lambda: re.search(FATAL, journal("tavrix")), RESTART_TIMEOUT, f"/{FATAL}/:\n{journal('tavrix')}")
        Devsim(self, device.link, "T1;T2")
        wait_reading(port, "T1", newer_than=before)

        # An upgrade (the same package again) restarts tavrix with the administrator's file: the
        # new process serves its port. (Its readings are not awaited: a pty's slave stays in
        # exclusive use while devsim holds the master, unlike a real port after its last close.)
        pid = show("tavrix", "MainPID")["MainPID"]
        serving = f"Listening and serving HTTP on 127.0.0.1:{port}"
        started = journal("tavrix").count(serving)
        container.run("apt-get", "install", "-y", "--reinstall", DEB_INSIDE, timeout=120)
        with open(container.path("/etc/tavrix/tavrix.yml")) as f:
            self.assertEqual(f.read(), config_text(device.link, 1, "127.0.0.1", port))
        self.assertNotEqual(show("tavrix", "MainPID")["MainPID"], pid)
        wait_until(lambda: journal("tavrix").count(serving) > started, RESTART_TIMEOUT,
                   f"'{serving}' after the upgrade:\n{journal('tavrix')}")

    def test_3_the_sandbox_holds(self):
        # A tty the unit does not allow: the console's device numbers (5:1), which root may open
        # here (in /dev: /run is mounted nodev). tavrix's open is refused, and it ends as for any
        # port it cannot open.
        denied = "/dev/ttyDENIED"
        container.run("mknod", "-m", "0660", denied, "c", "5", "1")
        container.run("chgrp", "dialout", denied)
        container.run("sh", "-c", f"exec 3<>{denied}")
        write("/etc/tavrix/tavrix.yml", config_text(denied, 1, "127.0.0.1", free_port()))
        container.run("systemctl", "restart", "tavrix")
        # EPERM is the device list's refusal (the file's mode would give EACCES).
        refused = "Failed to open serial port: Operation not permitted"
        wait_until(lambda: refused in journal("tavrix"), RESTART_TIMEOUT, f"'{refused}':\n{journal('tavrix')}")
        container.run("systemctl", "stop", "tavrix")

        # Writes outside the unit's private /tmp and /var/tmp are refused: a unit made of the
        # installed one, its program a shell that tries each place.
        with open(container.path("/lib/systemd/system/tavrix.service")) as f:
            unit = f.read()
        places = ["/tmp", "/var/tmp", "/etc/tavrix", "/root", "/home", "/run", "/var/lib", "/usr/local", DEVICES]
        probe = " ; ".join(f"if (: > {p}/probe) 2>/dev/null; then echo 'wrote {p}'; else echo 'refused {p}'; fi"
                           for p in places)
        unit = re.sub(r"(?m)^ExecCondition=.*\n", "", unit)
        unit = re.sub(r"(?m)^ExecStart=.*$", f'ExecStart=/bin/sh -c "{probe}"', unit)
        unit = re.sub(r"(?m)^Type=exec$", "Type=oneshot", unit)
        unit = re.sub(r"(?m)^Restart=always$", "Restart=no", unit)
        write("/run/systemd/system/tavrix-probe.service", unit)
        self.addCleanup(container.run, "systemctl", "daemon-reload")
        self.addCleanup(os.unlink, container.path("/run/systemd/system/tavrix-probe.service"))
        container.run("systemctl", "daemon-reload")
        container.run("systemctl", "start", "tavrix-probe")
        lines = [line for line in journal("tavrix-probe").splitlines() if line.startswith(("wrote ", "refused "))]
        self.assertEqual(lines, ["wrote /tmp", "wrote /var/tmp"] + [f"refused {p}" for p in places[2:]])
        # The private folders are the unit's own: nothing of them shows outside.
        self.assertFalse(os.path.exists(container.path("/tmp/probe")) or os.path.exists(container.path("/var/tmp/probe")))

    def test_4_two_instances_of_the_template(self):
        oven = Devsim(self, f"{DEVICES}/ttyOVEN", "OvenTop;OvenBottom")
        kiln = Devsim(self, f"{DEVICES}/ttyKILN", "KilnT")
        oven_port, kiln_port = free_port(), free_port()
        write("/etc/tavrix/oven/tavrix.yml", config_text(oven.link, 1, "127.0.0.1", oven_port))
        write("/etc/tavrix/kiln/tavrix.yml", config_text(kiln.link, 1, "127.0.0.1", kiln_port))
        container.run("systemctl", "enable", "--now", "tavrix@oven", "tavrix@kiln")
        wait_reading(oven_port, "OvenTop", unit="tavrix@oven")
        kiln_before = wait_reading(kiln_port, "KilnT", unit="tavrix@kiln")
        self.assertEqual(sorted(sensors(oven_port)), ["OvenBottom", "OvenTop"])
        self.assertEqual(sorted(sensors(kiln_port)), ["KilnT"])
        self.assertEqual(show("tavrix@oven", "WorkingDirectory")["WorkingDirectory"], "/etc/tavrix/oven")

        oven.unplug()
        wait_until(lambda: restarts_of("tavrix@oven") >= 1, RESTART_TIMEOUT,
                   f"a restart of tavrix@oven:\n{journal('tavrix@oven')}")
        wait_until(lambda: re.search(FATAL, journal("tavrix@oven")), RESTART_TIMEOUT,
                   f"/{FATAL}/:\n{journal('tavrix@oven')}")
        wait_reading(kiln_port, "KilnT", newer_than=kiln_before, unit="tavrix@kiln")
        self.assertEqual(restarts_of("tavrix@kiln"), 0)

    def test_5_purge_leaves_nothing_behind(self):
        container.run("apt-get", "purge", "-y", "tavrix", timeout=120)
        container.run("systemctl", "daemon-reload")
        left = container.run("find", "/etc", "/lib/systemd", "/usr", "/var/lib", "-name", "*tavrix*").stdout.split()
        self.assertEqual(left, [])
        self.assertEqual(container.run("systemctl", "list-units", "--all", "--plain", "--no-legend", "tavrix*").stdout
                         + container.run("systemctl", "list-unit-files", "--plain", "--no-legend", "tavrix*",
                                         check=False).stdout, "")
        self.assertNotEqual(container.run("getent", "passwd", "tavrix", check=False).returncode, 0)
        with open(container.path("/etc/passwd")) as f:
            self.assertNotIn("tavrix", f.read())


if __name__ == "__main__":
    unittest.main()
