"""A booted Debian 12 systemd in a container (systemd-nspawn), for tests of the Debian package.

The root is made once with debootstrap and kept (below build/); each boot lays a throw-away layer
over it (--volatile=overlay), so nothing a test does stays. The host runs no systemd or D-Bus, so
machinectl cannot reach the container: commands enter it with nsenter, through its PID 1.

Why each nspawn option: --keep-unit, or nspawn fails with "Failed to open system bus"; a unified
cgroup hierarchy and the BPF system call filter, or DevicePolicy=/DeviceAllow= are not enforced.
"""

import ctypes
import os
import re
import shutil
import signal
import subprocess
import time

# The packages the container needs beyond minbase: systemd as PID 1, and tavrix's own library so
# that the package installs without package lists.
INCLUDE = "systemd,systemd-sysv,dbus,libnss-systemd,libyaml-0-2"
SUITE = "bookworm"
# debootstrap takes about a minute on an idle machine, several on a busy one.
DEBOOTSTRAP_TIMEOUT = 900
# A boot takes about a second; a busy machine makes it slower.
BOOT_TIMEOUT = 60
# poweroff, then what nspawn takes to tear the container down.
POWEROFF_TIMEOUT = 30


def _mirror():
    """The Debian mirror this machine's apt uses (deb822 or one-line sources)."""
    for path in ["/etc/apt/sources.list.d/debian.sources", "/etc/apt/sources.list"]:
        try:
            with open(path) as f:
                text = f.read()
        except OSError:
            continue
        for stanza in re.split(r"\n\s*\n", text):
            uris = re.search(r"(?m)^URIs:\s*(\S+)", stanza)
            if uris and re.search(rf"(?m)^Suites:.*\b{SUITE}\b", stanza) and "security" not in uris.group(1):
                return uris.group(1)
        line = re.search(rf"(?m)^deb\s+(?:\[[^\]]*\]\s+)?(\S+)\s+{SUITE}\s", text)
        if line:
            return line.group(1)
    raise RuntimeError(f"no apt source for {SUITE} found on this machine")


def prepare_root(folder):
    """The container's root below `folder`, made with debootstrap unless a complete one is there
    for the same packages. Returns its path."""
    root = os.path.join(folder, "rootfs")
    stamp = os.path.join(folder, "rootfs.include")
    try:
        with open(stamp) as f:
            if f.read() == INCLUDE and os.path.isfile(os.path.join(root, "lib/systemd/systemd")):
                return root
    except OSError:
        pass
    work = root + ".tmp"
    shutil.rmtree(work, ignore_errors=True)
    shutil.rmtree(root, ignore_errors=True)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "debootstrap.log"), "w") as log:
        subprocess.run(["debootstrap", "--variant=minbase", f"--include={INCLUDE}", SUITE, work, _mirror()],
                       stdout=log, stderr=subprocess.STDOUT, check=True, timeout=DEBOOTSTRAP_TIMEOUT)
    # A machine id of its own is made at each boot (the overlay keeps none).
    os.replace(work, root)
    with open(stamp, "w") as f:
        f.write(INCLUDE)
    return root


def _end_with_parent():
    """In a child before it runs its program: SIGTERM when the parent ends (kept across exec)."""
    PR_SET_PDEATHSIG = 1
    ctypes.CDLL(None, use_errno=True).prctl(PR_SET_PDEATHSIG, int(signal.SIGTERM), 0, 0, 0)


def _children(pid):
    try:
        with open(f"/proc/{pid}/task/{pid}/children") as f:
            return [int(p) for p in f.read().split()]
    except OSError:
        return []


def _command(pid):
    try:
        with open(f"/proc/{pid}/comm") as f:
            return f.read().strip()
    except OSError:
        return ""


class Container:
    """One booted container: start with boot(), end with poweroff() (safe to call twice)."""

    def __init__(self, root, name, binds, log_path, lifetime):
        self.root = root
        self.name = name
        self.binds = binds  # [(host path, container path)], read-only
        self.log_path = log_path
        self.lifetime = lifetime  # seconds after which `timeout` ends nspawn whatever happens
        self.proc = None
        self.pid1 = None

    def boot(self):
        argv = ["timeout", "--kill-after=10", str(self.lifetime), "systemd-nspawn", "-q", "-D", self.root,
                "-M", self.name, "-b", "--register=no", "--keep-unit", "--system-call-filter=bpf",
                "--volatile=overlay", "--console=read-only"]
        argv += [f"--bind-ro={host}:{inside}" for host, inside in self.binds]
        env = dict(os.environ, SYSTEMD_NSPAWN_UNIFIED_HIERARCHY="1")
        self.log = open(self.log_path, "wb")
        self.proc = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=self.log, stderr=subprocess.STDOUT,
                                     env=env, start_new_session=True)
        deadline = time.monotonic() + BOOT_TIMEOUT
        while self.pid1 is None:
            if self.proc.poll() is not None:
                raise RuntimeError(f"systemd-nspawn ended ({self.proc.returncode}); see {self.log_path}")
            if time.monotonic() > deadline:
                raise RuntimeError(f"no container PID 1 after {BOOT_TIMEOUT}s; see {self.log_path}")
            # timeout -> systemd-nspawn -> the container's systemd (its PID 1).
            for nspawn in _children(self.proc.pid):
                found = [p for p in _children(nspawn) if _command(p) == "systemd"]
                self.pid1 = found[0] if found else None
            time.sleep(0.05)
        # systemctl answers once PID 1 listens on its private socket; until then it prints nothing.
        while True:
            state = self.run("systemctl", "is-system-running", "--wait", timeout=BOOT_TIMEOUT, check=False)
            if state.stdout.strip():
                break
            if time.monotonic() > deadline:
                raise RuntimeError(f"the container's systemd does not answer: {state.stderr}")
            time.sleep(0.1)
        if state.stdout.strip() not in ("running", "degraded"):
            raise RuntimeError(f"the container's systemd is {state.stdout.strip()!r}")
        return state.stdout.strip()

    def run(self, *argv, timeout=60, check=True, input=None):
        """Runs a command in the container as its root, in all its namespaces."""
        result = subprocess.run(["nsenter", "-t", str(self.pid1), "-a", *argv], capture_output=True, text=True,
                                timeout=timeout, input=input)
        if check and result.returncode != 0:
            raise AssertionError(f"{' '.join(argv)}: exit status {result.returncode}\n{result.stdout}{result.stderr}")
        return result

    def popen(self, argv, **kwargs):
        """A long-running program in the container's file system view only (its mount namespace): it
        stays this process's own child, so signals reach it directly, and it ends with this process
        however that ends (it is outside the container's processes, which end with the container)."""
        return subprocess.Popen(["nsenter", "-t", str(self.pid1), "-m", *argv], preexec_fn=_end_with_parent,
                                **kwargs)

    def path(self, inside):
        """A path of the container, as the host reaches it."""
        return f"/proc/{self.pid1}/root{inside}"

    def poweroff(self):
        if self.proc is None:
            return
        if self.proc.poll() is None and self.pid1 is not None:
            subprocess.run(["nsenter", "-t", str(self.pid1), "-a", "systemctl", "poweroff"],
                           capture_output=True, timeout=POWEROFF_TIMEOUT)
        try:
            self.proc.wait(POWEROFF_TIMEOUT)
        except subprocess.TimeoutExpired:
            os.killpg(self.proc.pid, 9)
            self.proc.wait()
        self.proc = None
        self.log.close()
