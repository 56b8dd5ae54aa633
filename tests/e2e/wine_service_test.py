"""The Windows service end to end under Wine: the MSI installs tavrix as a service that Wine's
service manager starts; tavrixsvc.exe keeps tavrixw.exe running through an unplug of the device
simulator; stopping leaves nothing behind; uninstalling keeps the configuration.

Environment: TAVRIX_MSI (the package that scripts/package-windows built), DEVSIM_BIN (the Linux
build's simulator), WINEPREFIX and the other WINE* variables, with a persistent wine server running
(scripts/test starts one). The service's COM7 is a dosdevices link to the simulator's pty.

Every step runs through Wine's service manager (msiexec, net start, net stop). TavrixsvcRunTest runs
`tavrixsvc run` from the zip, which supervises the same way in a console until Ctrl-C, and shows
what a service cannot: the child ends with a host that is killed outright (the job object).
"""

import glob
import json
import os
import re
import shutil
import signal
import socket
import subprocess
import tempfile
import unittest
import zipfile

# The broker and its client where Debian puts them, unless the caller names others; read as
# mqtt_test is imported.
os.environ.setdefault("MOSQUITTO_BIN", shutil.which("mosquitto", path="/usr/sbin:/usr/bin") or "")
os.environ.setdefault("MOSQUITTO_SUB_BIN", shutil.which("mosquitto_sub") or "")

import harness  # noqa: E402 (after the defaults above)
import mqtt_test  # noqa: E402
from device_sim import start_devsim
from harness import STAMP, config_text, free_port  # noqa: E402
from wine_test import dosdevices_link, restart_wineserver, run_quietly, wine_command

TAVRIX_MSI = os.environ.get("TAVRIX_MSI", "")
TAVRIX_ZIP = os.environ.get("TAVRIX_ZIP", "")
PORT = "COM7"
SERVICE_KEY = r"HKLM\System\CurrentControlSet\Services\tavrix"
UNINSTALL_KEY = r"HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall"
# Wine starts its services and the first program in a new server slowly; an MSI install with a
# service start takes several seconds on these machines.
SERVICE_TIMEOUT = 60
# The back-off's first waits (1 s, 2 s, 4 s) and a start of tavrixw.exe under Wine fit in this.
RESTART_TIMEOUT = 30
# What Wine takes to reap an ended process and close what it held.
CLEAN_UP_TIMEOUT = 5
UNNAMED_PORT_NOTICE = (r"No serial port named yet, so tavrix is not started: edit C:\ProgramData\tavrix\tavrix.yml "
                       r'(SerialPort: Name, or "auto" to try every port), then restart tavrixsvc (the service: '
                       r"net stop tavrix, then net start tavrix)")


def windows_path(*parts):
    return os.path.join(os.environ["WINEPREFIX"], "drive_c", *parts)


PROGRAM_FILES = windows_path("Program Files", "tavrix")
DATA_FOLDER = windows_path("ProgramData", "tavrix")
TAVRIX_LOG = os.path.join(DATA_FOLDER, "logs", "tavrix.log")
SOURCE_ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def read(path):
    try:
        with open(path, "rb") as f:
            return f.read().decode("utf-8", "replace")
    except FileNotFoundError:
        return ""


def entries(text):
    return re.findall(rf"(?m)^{STAMP}(.*?)\r?$", text)


def wine_processes(name):
    """PIDs of this prefix's Wine processes that run `name`: Wine shows the program's Windows path
    (or the name it was started by) as the command."""
    found = []
    for proc in glob.glob("/proc/[0-9]*"):
        try:
            with open(f"{proc}/cmdline", "rb") as f:
                argv0 = f.read().split(b"\0")[0].decode("utf-8", "replace")
            if argv0.rsplit("\\", 1)[-1].lower() != name:
                continue
            # Other Wine prefixes on the machine may run the same programs.
            with open(f"{proc}/environ", "rb") as f:
                environment = f.read().split(b"\0")
        except OSError:
            continue
        if f"WINEPREFIX={os.environ['WINEPREFIX']}".encode() in environment:
            found.append(int(proc.rsplit("/", 1)[1]))
    return found


def holders_of(device):
    """PIDs of the processes with `device` open (the wine server holds what its clients opened)."""
    target = os.path.realpath(device)
    found = set()
    for fd in glob.glob("/proc/[0-9]*/fd/*"):
        try:
            if os.readlink(fd) == target:
                found.add(int(fd.split("/")[2]))
        except OSError:
            continue
    return found


def port_is_free(port):
    with socket.socket() as s:
        s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        try:
            s.bind(("127.0.0.1", port))
            return True
        except OSError:
            return False


def setUpModule():
    if not os.path.isfile(harness.DEVSIM_BIN):
        raise unittest.SkipTest(f"no Linux device simulator at '{harness.DEVSIM_BIN}'")
    for name, path in [("TAVRIX_MSI", TAVRIX_MSI), ("TAVRIX_ZIP", TAVRIX_ZIP)]:
        if not os.path.isfile(path):
            raise AssertionError(f"no package at {name}='{path}': run scripts/package-windows")
    # A prefix just made by `wineserver -p; wineboot -i` can run two service managers, and then no
    # service installs (error 1060): a new server starts with one.
    restart_wineserver()


class WineTest(harness.E2ETest):
    def setUp(self):
        super().setUp()
        self.link = os.path.join(self.dir, "ttyCOM7")
        if os.path.lexists(dosdevices_link(PORT)):
            os.unlink(dosdevices_link(PORT))
        os.symlink(self.link, dosdevices_link(PORT))
        self.addCleanup(os.unlink, dosdevices_link(PORT))

    def wait_readings(self, port, newer_than=""):
        """The T1 readings, once one newer than `newer_than` (a CreatedAt) is served."""
        def served():
            try:
                client = harness.Http(port)
                status, _, body = client.get("/sensors/T1")
                client.close()
            except OSError:
                return None
            records = json.loads(body)["records"] if status == 200 else []
            return records if records and records[0]["CreatedAt"] > newer_than else None
        return harness.wait_until(served, RESTART_TIMEOUT, f"a reading of T1 newer than '{newer_than}'")


class ServiceTest(WineTest):
    def wait_log(self, pattern, after=0, timeout=RESTART_TIMEOUT):
        """The log's entries from index `after` on, once one of them matches `pattern`."""
        def logged():
            found = entries(read(TAVRIX_LOG))[after:]
            return found if any(re.search(pattern, e) for e in found) else None
        return harness.wait_until(logged, timeout, f"/{pattern}/ in tavrix.log:\n{read(TAVRIX_LOG)}")

    def test_install_serve_through_an_unplug_stop_and_uninstall(self):
        # A machine that never had tavrix: an earlier run's kept configuration goes.
        shutil.rmtree(DATA_FOLDER, ignore_errors=True)

        # 1. A quiet install registers the service to start at boot, as LocalService, and starts it.
        install_log = os.path.join(self.dir, "msiexec.log")
        status, output = run_quietly(["wine", "msiexec", "/i", TAVRIX_MSI, "/qn", "/l*v", install_log], check=False)
        self.addCleanup(run_quietly, ["wine", "msiexec", "/x", TAVRIX_MSI, "/qn"], check=False)
        self.assertEqual(status, 0, output)
        key = wine_command("reg", "query", SERVICE_KEY)
        self.assertRegex(key, r"(?m)^\s+Start\s+REG_DWORD\s+0x2\s*$")
        self.assertRegex(key, r'(?mi)^\s+ImagePath\s+REG_\w+\s+"?C:\\Program Files\\tavrix\\tavrixsvc\.exe"? service\s*$')
        self.assertRegex(key, r"(?mi)^\s+ObjectName\s+REG_SZ\s+NT AUTHORITY\\LocalService\s*$")
        self.assertEqual(sorted(os.listdir(PROGRAM_FILES)),
                         ["README.txt", "tavrix.exe", "tavrixsvc.exe", "tavrixw.exe"])
        with open(os.path.join(SOURCE_ROOT, "packaging", "windows", "tavrix.yml")) as f:
            self.assertEqual(read(os.path.join(DATA_FOLDER, "tavrix.yml")), f.read().replace("\n", "\r\n"))
        # The installer's custom action, `tavrixsvc install`, ran and succeeded: once scheduled, once
        # run from the install script. (What it sets, the logs folder's access and the failure
        # actions, Wine neither enforces nor keeps.)
        self.assertEqual(len(re.findall(r"(?m)^Action ended [\d:]+: PrepareService\. Return value 1\.\r?$",
                                        read(install_log))), 2, read(install_log))
        # The sample names no port: the host starts no tavrix, so no port is opened, and says once
        # what to do. It waits so until it is stopped, with no restart in between.
        waiting = [r"Service started: running tavrixw.exe in C:\ProgramData\tavrix", UNNAMED_PORT_NOTICE]
        self.assertEqual(self.wait_log(r"^No serial port named yet", timeout=SERVICE_TIMEOUT), waiting)
        self.assertEqual(wine_processes("tavrixw.exe"), [])

        # 2. Pointed at the simulator on COM7 and started anew, the service serves its readings,
        # and publishes them to a broker.
        wine_command("net", "stop", "tavrix")
        self.assertEqual(entries(read(TAVRIX_LOG)), waiting + ["Service stopping"])
        sim = start_devsim(self, "--names", "T1;T2", link=self.link)
        broker = mqtt_test.Broker(self)
        port = free_port()
        configuration = config_text(PORT, 1, "127.0.0.1", port) + mqtt_test.mqtt_section(broker)
        with open(os.path.join(DATA_FOLDER, "tavrix.yml"), "w") as f:
            f.write(configuration)
        seen = len(entries(read(TAVRIX_LOG)))
        wine_command("net", "start", "tavrix")
        self.assertRegex(wine_command("sc", "query", "tavrix"), r"STATE\s+:\s+4\s+RUNNING")
        before_unplug = self.wait_readings(port)[0]["CreatedAt"]

        # 3. Unplugged: tavrix's fatal entry, then the host's restart line.
        sim.process.proc.send_signal(signal.SIGUSR1)
        found = self.wait_log(r"^tavrix ended with exit status 1; starting it again in \d+s$", after=seen)
        fatal = [e for e in found if e.startswith("Failed to request data from device: ")]
        self.assertEqual(len(fatal), 1, found)
        self.assertEqual(found[found.index(fatal[0]) + 1], "tavrix ended with exit status 1; starting it again in 1s")

        # 4. Back again: a new tavrix polls it (its store starts empty).
        sim.process.wait_exit()
        start_devsim(self, "--names", "T1;T2", name="devsim2", link=self.link)
        self.wait_readings(port, newer_than=before_unplug)
        pty = os.path.realpath(self.link)
        self.assertTrue(holders_of(pty) - {p.proc.pid for p in self.processes}, "nobody holds COM7")

        # 5. Stopped: no tavrix process is left, and the HTTP port and COM7 are free. tavrix was
        # asked to stop, not ended: the broker got its own "offline" and disconnect, not the will.
        harness.wait_until(lambda: broker.retained("tavrix/oven/status") == {"tavrix/oven/status": "online"},
                           RESTART_TIMEOUT, "online")
        broker_log_before = len(broker.log())
        wine_command("net", "stop", "tavrix")
        self.assertRegex(wine_command("sc", "query", "tavrix"), r"STATE\s+:\s+1\s+STOPPED")
        self.assertEqual(entries(read(TAVRIX_LOG))[-1], "Service stopping")
        # The host ends tavrix before it reports the stop, and ends itself right after.
        self.assertEqual(wine_processes("tavrixw.exe"), [])
        harness.wait_until(lambda: not wine_processes("tavrixsvc.exe"), CLEAN_UP_TIMEOUT, "tavrixsvc.exe to end")
        harness.wait_until(lambda: port_is_free(port), CLEAN_UP_TIMEOUT, f"127.0.0.1:{port} to be free")
        harness.wait_until(lambda: not holders_of(pty) - {p.proc.pid for p in self.processes}, CLEAN_UP_TIMEOUT,
                           "COM7 to be free")
        at_stop = broker.log()[broker_log_before:]
        self.assertRegex(at_stop, rf"Client {mqtt_test.CLIENT_ID} disconnected\.")
        self.assertNotRegex(at_stop, rf"Client {mqtt_test.CLIENT_ID} closed its connection")
        self.assertEqual(broker.retained("tavrix/oven/status"), {"tavrix/oven/status": "offline"})

        # 6. Uninstalled: the service and the program files are gone, the configuration stays.
        status, output = run_quietly(["wine", "msiexec", "/x", TAVRIX_MSI, "/qn"], check=False)
        self.assertEqual(status, 0, output)
        self.assertNotEqual(run_quietly(["wine", "reg", "query", SERVICE_KEY], check=False)[0], 0)
        self.assertEqual(os.listdir(PROGRAM_FILES) if os.path.isdir(PROGRAM_FILES) else [], [])
        self.assertEqual(read(os.path.join(DATA_FOLDER, "tavrix.yml")), configuration)

    def test_install_refuses_a_data_folder_whose_logs_folder_is_a_link(self):
        """A user who made the folder before the installation could make logs\\ lead elsewhere, where
        the service's rights would then go. The installation fails, and nothing is written there."""
        shutil.rmtree(DATA_FOLDER, ignore_errors=True)
        self.addCleanup(shutil.rmtree, DATA_FOLDER, ignore_errors=True)
        elsewhere = tempfile.mkdtemp(prefix="tavrix-elsewhere-")
        self.addCleanup(shutil.rmtree, elsewhere, ignore_errors=True)
        os.makedirs(DATA_FOLDER)
        os.symlink(elsewhere, os.path.join(DATA_FOLDER, "logs"))
        install_log = os.path.join(self.dir, "msiexec.log")
        status, output = run_quietly(["wine", "msiexec", "/i", TAVRIX_MSI, "/qn", "/l*v", install_log], check=False)
        self.addCleanup(run_quietly, ["wine", "msiexec", "/x", TAVRIX_MSI, "/qn"], check=False)
        self.assertNotEqual(status, 0, output)
        # Its custom action, tavrixsvc install, failed (Wine's log shows the deferred run's failure as 0).
        self.assertRegex(read(install_log), r"(?m)^Action ended [\d:]+: PrepareService\. Return value [^1]\.\r?$")
        self.assertEqual(os.listdir(elsewhere), [])
        self.assertNotEqual(run_quietly(["wine", "reg", "query", SERVICE_KEY], check=False)[0], 0)

    def test_upgrade_replaces_the_older_version_and_keeps_the_configuration(self):
        shutil.rmtree(DATA_FOLDER, ignore_errors=True)
        status, output = run_quietly(["wine", "msiexec", "/i", TAVRIX_MSI, "/qn"], check=False)
        self.addCleanup(run_quietly, ["wine", "msiexec", "/x", TAVRIX_MSI, "/qn"], check=False)
        self.assertEqual(status, 0, output)
        mine = config_text(PORT, 2, "127.0.0.1", free_port())
        with open(os.path.join(DATA_FOLDER, "tavrix.yml"), "w") as f:
            f.write(mine)

        # The same files as a newer version, built the way scripts/package-windows builds the MSI,
        # in a folder that outlives the test's own until the newer version is removed.
        packages = tempfile.mkdtemp(prefix="tavrix-newer-")
        self.addCleanup(shutil.rmtree, packages, ignore_errors=True)
        with zipfile.ZipFile(TAVRIX_ZIP) as archive:
            archive.extractall(packages)
        folder = os.path.join(packages, os.path.basename(TAVRIX_ZIP).removesuffix(".zip"))
        major, minor, patch = os.path.basename(TAVRIX_MSI).split("-")[1].split(".")
        newer_version = f"{major}.{minor}.{int(patch) + 1}"
        newer = os.path.join(packages, "newer.msi")
        subprocess.run(["bash", "-c", 'source "$0"; build_msi "$1" "$2" "$3"',
                        os.path.join(SOURCE_ROOT, "scripts", "lib", "msi.sh"), folder,
                        newer_version, newer], check=True, capture_output=True)
        status, output = run_quietly(["wine", "msiexec", "/i", newer, "/qn"], check=False)
        self.addCleanup(run_quietly, ["wine", "msiexec", "/x", newer, "/qn"], check=False)
        self.assertEqual(status, 0, output)

        self.assertEqual(read(os.path.join(DATA_FOLDER, "tavrix.yml")), mine)
        self.assertRegex(wine_command("reg", "query", SERVICE_KEY), r"(?m)^\s+Start\s+REG_DWORD\s+0x2\s*$")
        # One tavrix is installed, the newer one, as Windows' list of installed programs shows.
        installed = wine_command("reg", "query", UNINSTALL_KEY, "/s")
        products = [re.search(r"(?m)^\s+DisplayVersion\s+REG_SZ\s+(\S+)", product).group(1)
                    for product in re.split(r"(?m)^HKEY_", installed)
                    if re.search(r"(?m)^\s+DisplayName\s+REG_SZ\s+tavrix\s*$", product)]
        self.assertEqual(products, [newer_version], installed)


class TavrixsvcRunTest(WineTest):
    """tavrixsvc.exe from the zip, in a console and a folder of the user's choosing."""

    def setUp(self):
        super().setUp()
        with zipfile.ZipFile(TAVRIX_ZIP) as archive:
            archive.extractall(self.dir)
        folder = os.path.basename(TAVRIX_ZIP).removesuffix(".zip")
        self.tavrixsvc = os.path.join(self.dir, folder, "tavrixsvc.exe")
        self.work = os.path.join(self.dir, "work")
        os.mkdir(self.work)

    def test_usage_on_a_missing_or_wrong_argument(self):
        for argv in [[], ["start"], ["run", "now"]]:
            with self.subTest(argv=argv):
                host = self.start(["wine", self.tavrixsvc, *argv], "tavrixsvc", cwd=self.work)
                self.assertEqual(host.wait_exit(SERVICE_TIMEOUT), 2)
                self.assertTrue(host.stderr().startswith("Usage: tavrixsvc install | uninstall | run\n"),
                                host.stderr())

    def test_install_refuses_a_program_folder_that_others_can_change(self):
        # Every user may write the unpacked folder, as in Downloads or a folder made in C:\\.
        os.chmod(os.path.dirname(self.tavrixsvc), 0o777)
        host = self.start(["wine", self.tavrixsvc, "install"], "install", cwd=self.work)
        self.assertEqual(host.wait_exit(SERVICE_TIMEOUT), 1)
        self.assertRegex(host.stderr(), r"^tavrixsvc install: users other than the administrators can change .*"
                                        r"Program Files \(C:\\Program Files\\tavrix\)")
        self.assertNotEqual(run_quietly(["wine", "reg", "query", SERVICE_KEY], check=False)[0], 0)

    def test_install_refuses_a_folder_in_program_files_that_others_can_change(self):
        # Program Files makes the administrators the owners, but a vendor's folder may let users
        # change the program folder, or rename it away from the folder it sits in.
        programs = os.path.dirname(self.tavrixsvc)
        for case, vendor_mode, folder_mode, want in [
                ("the folder", 0o755, 0o777, r"can change C:\\Program Files\\vendor-\w+\\tavrix, "),
                ("the vendor's", 0o777, 0o755, r"can rename or replace what is in C:\\Program Files\\vendor-\w+, ")]:
            with self.subTest(case=case):
                vendor = windows_path("Program Files", f"vendor-{vendor_mode:o}{folder_mode:o}")
                folder = os.path.join(vendor, "tavrix")
                shutil.copytree(programs, folder)
                self.addCleanup(shutil.rmtree, vendor, True)
                os.chmod(vendor, vendor_mode)
                os.chmod(folder, folder_mode)
                host = self.start(["wine", os.path.join(folder, "tavrixsvc.exe"), "install"], f"install-{case[4:7]}",
                                  cwd=self.work)
                self.assertEqual(host.wait_exit(SERVICE_TIMEOUT), 1)
                self.assertRegex(host.stderr(), r"^tavrixsvc install: users other than the administrators " + want)
                self.assertNotEqual(run_quietly(["wine", "reg", "query", SERVICE_KEY], check=False)[0], 0)

    def start_run(self, port):
        with open(os.path.join(self.work, "tavrix.yml"), "w") as f:
            f.write(config_text(PORT, 1, "127.0.0.1", port))
        return self.start(["wine", self.tavrixsvc, "run"], "tavrixsvc", cwd=self.work)

    def test_run_restarts_after_an_unplug_and_ends_its_child_on_ctrl_c(self):
        sim = start_devsim(self, "--names", "T1;T2", link=self.link)
        port = free_port()
        host = self.start_run(port)
        first = self.wait_readings(port)[0]["CreatedAt"]
        sim.process.proc.send_signal(signal.SIGUSR1)
        host.wait_for_stderr(rf"^{STAMP}tavrix ended with exit status 1; starting it again in 1s\r?$", RESTART_TIMEOUT)
        sim.process.wait_exit()
        start_devsim(self, "--names", "T1;T2", name="devsim2", link=self.link)
        self.wait_readings(port, newer_than=first)

        # The console shows what logs\tavrix.log holds; the request log has a file of its own.
        log = read(os.path.join(self.work, "logs", "tavrix.log"))
        self.assertEqual(log.replace("\r\n", "\n"), host.stderr().replace("\r\n", "\n"))
        found = entries(log)
        self.assertTrue(found[0].startswith("Running tavrixw.exe in ") and found[0].endswith(" until Ctrl-C"), found)
        # Started twice at least: before the unplug and after the device came back.
        self.assertGreaterEqual(found.count(f"Listening and serving HTTP on 127.0.0.1:{port}"), 2, found)
        self.assertRegex(read(os.path.join(self.work, "logs", "requests.log")), r'GET +"/sensors/T1"')

        host.proc.send_signal(signal.SIGINT)
        self.assertEqual(host.wait_exit(RESTART_TIMEOUT), 0)
        self.assertEqual(entries(read(os.path.join(self.work, "logs", "tavrix.log")))[-1], "Stopping")
        harness.wait_until(lambda: not wine_processes("tavrixw.exe"), CLEAN_UP_TIMEOUT, "tavrixw.exe to end")
        harness.wait_until(lambda: port_is_free(port), CLEAN_UP_TIMEOUT, f"127.0.0.1:{port} to be free")

    def test_child_ends_with_a_host_that_is_killed(self):
        start_devsim(self, "--names", "T1;T2", link=self.link)
        port = free_port()
        host = self.start_run(port)
        self.wait_readings(port)
        self.assertEqual(len(wine_processes("tavrixw.exe")), 1)
        # No handler of the host's runs: only the job object can end the child.
        host.proc.kill()
        host.proc.wait()
        harness.wait_until(lambda: not wine_processes("tavrixw.exe"), CLEAN_UP_TIMEOUT, "tavrixw.exe to end with its host")
        harness.wait_until(lambda: port_is_free(port), CLEAN_UP_TIMEOUT, f"127.0.0.1:{port} to be free")


if __name__ == "__main__":
    unittest.main()
