#!/usr/bin/env python3
"""Checks the Debian packages that scripts/package-linux builds.

    check_linux_package.py [--install] --devsim DEVSIM DEB...

For each package: its control fields (Depends computed from the shared libraries), conffile and
maintainer scripts; exactly the files it should hold; the executable built for the package's
architecture; lintian (no error, no warning that is not overridden with a reason in the package);
`systemd-analyze verify` of the unit without a complaint and `systemd-analyze security --offline`
at an exposure of at most MAX_EXPOSURE. Then the package is unpacked (dpkg-deb -x) and its tavrix
started in the unpacked etc/tavrix, with that folder's sample configuration pointed at the device
simulator DEVSIM (a native program) and a free port: it must answer GET /sensors with readings.
A package for another architecture runs under qemu (arm64 only).

With --install (as root, tavrix not installed) the package of this machine's architecture is also
installed, removed and purged for real: installing enables the unit (deb-systemd-helper's links)
and starts nothing where systemd is not running, and the purge leaves no file of it behind.
"""

import http.client
import json
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import time

FILES = {
    "etc/tavrix/tavrix.yml",
    "lib/systemd/system/tavrix.service",
    "lib/systemd/system/tavrix@.service",
    "usr/bin/tavrix",
    "usr/libexec/tavrix/port-named",
    "usr/share/doc/tavrix/README.md",
    "usr/share/doc/tavrix/changelog.gz",
    "usr/share/doc/tavrix/copyright",
    "usr/share/man/man1/tavrix.1.gz",
}
MAINTAINER_SCRIPTS = ["postinst", "prerm", "postrm"]
# The packages of the shared libraries tavrix links, as dpkg-shlibdeps finds them.
DEPENDS = ["libc6", "libgcc-s1", "libmosquitto1", "libstdc++6", "libyaml-0-2"]
ELF_MACHINES = {"amd64": 62, "arm64": 183}
MAX_EXPOSURE = 2.0
# tavrix starts in well under a second natively; qemu and a loaded machine make it slower, and the
# first readings follow one period (1 s) after the header exchange.
RUN_TIMEOUT = 30


def run(argv, **kwargs):
    return subprocess.run(argv, capture_output=True, text=True, **kwargs)


def wait_until(condition, timeout, what):
    deadline = time.monotonic() + timeout
    delay = 0.01
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > deadline:
            raise TimeoutError(f"timed out after {timeout}s waiting for {what}")
        time.sleep(delay)
        delay = min(delay * 2, 0.2)


def emulator_for(arch):
    """The command line that runs a program of `arch` here: nothing for the machine's own."""
    if arch == run(["dpkg", "--print-architecture"], check=True).stdout.strip():
        return []
    if arch != "arm64":
        raise ValueError(f"no emulator known for {arch}")
    # As in cmake/toolchain-aarch64-linux.cmake: the cross toolchain's root for the loader, and its
    # library folder before the multiarch one on LD_LIBRARY_PATH (one libc, or threads hang).
    libc = run(["aarch64-linux-gnu-gcc", "-print-file-name=libc.so.6"], check=True).stdout.strip()
    cross_lib = os.path.realpath(os.path.dirname(libc))
    multiarch = run(["dpkg-architecture", "-qDEB_HOST_MULTIARCH", "-a", arch], check=True).stdout.strip()
    return ["qemu-aarch64", "-L", os.path.dirname(cross_lib),
            "-E", f"LD_LIBRARY_PATH={cross_lib}:/usr/lib/{multiarch}"]


def check_control(deb, control_dir):
    problems = []
    fields = {}
    for name in ["Package", "Version", "Architecture", "Depends"]:
        fields[name] = run(["dpkg-deb", "-f", deb, name], check=True).stdout.strip()
    want_name = f"{fields['Package']}_{fields['Version']}_{fields['Architecture']}.deb"
    if fields["Package"] != "tavrix" or os.path.basename(deb) != want_name:
        problems.append(f"named {os.path.basename(deb)}, its fields say {want_name}")
    depends = sorted(re.match(r"\s*([a-z0-9.+-]+)", d).group(1) for d in fields["Depends"].split(","))
    if depends != DEPENDS:
        problems.append(f"Depends: {fields['Depends']!r}, want {DEPENDS}")
    with open(os.path.join(control_dir, "conffiles")) as f:
        if f.read().split() != ["/etc/tavrix/tavrix.yml"]:
            problems.append("conffiles does not list exactly /etc/tavrix/tavrix.yml")
    for script in MAINTAINER_SCRIPTS:
        path = os.path.join(control_dir, script)
        if not os.access(path, os.X_OK):
            problems.append(f"no executable maintainer script {script}")
        elif not re.search(r"(?m)^\s*deb-systemd-(helper|invoke) ", open(path).read()):
            problems.append(f"{script} calls neither deb-systemd-helper nor deb-systemd-invoke")
    return fields["Architecture"], problems


def check_files(root, arch):
    problems = []
    held = {os.path.relpath(os.path.join(d, f), root) for d, _, files in os.walk(root) for f in files}
    if held != FILES:
        problems.append(f"holds {sorted(held)}, want {sorted(FILES)}")
    with open(os.path.join(root, "usr/bin/tavrix"), "rb") as f:
        header = f.read(20)
    if header[:4] != b"\x7fELF" or int.from_bytes(header[18:20], "little") != ELF_MACHINES[arch]:
        problems.append(f"usr/bin/tavrix is not an ELF executable for {arch}")
    return problems


def check_lintian(debs):
    """One lintian run for all the packages."""
    result = run(["lintian", "--fail-on", "error,warning", "--display-level", ">=warning",
                  "--show-overrides", *debs])
    # As root it warns that it runs as root: not about the packages.
    output = [line for line in (result.stdout + result.stderr).splitlines()
              if line != "running with root privileges is not recommended!"]
    print("lintian (errors and warnings): " + ("\n".join(output) if output else "none"))
    return [] if result.returncode == 0 else [f"lintian: exit status {result.returncode}"]


# The units as systemd sees them: the plain one, and the template as one instance of it.
UNITS = [("tavrix.service", "tavrix.service"), ("tavrix@.service", "tavrix@oven.service")]


def check_unit(root, label):
    """Verifies the units inside the unpacked tree, where their programs are. The tree gets the
    machine's targets and slices (copies: links would point out of it) for the dependencies that
    every service has (sysinit.target, system.slice, ...)."""
    problems = []
    system_units = os.path.join(root, "usr/lib/systemd/system")
    os.makedirs(system_units)
    for name in os.listdir("/lib/systemd/system"):
        if name.endswith((".target", ".slice")) and os.path.isfile(os.path.join("/lib/systemd/system", name)):
            shutil.copy(os.path.join("/lib/systemd/system", name), system_units)
    for shipped, name in UNITS:
        # An instance is checked through a link named as it, to the shipped file (systemd's own way).
        unit = os.path.join(root, "lib/systemd/system", name)
        if name != shipped:
            os.symlink(shipped, unit)
        verify = run(["systemd-analyze", "verify", f"--root={root}", unit])
        if verify.returncode != 0 or verify.stdout or verify.stderr:
            problems.append(f"{name}: systemd-analyze verify: exit status {verify.returncode}\n"
                            f"{verify.stdout}{verify.stderr}")
        security = run(["systemd-analyze", "security", "--offline=true", f"--root={root}", "--no-pager", unit])
        exposure = re.search(rf"Overall exposure level for {re.escape(name)}: (\d+\.\d)", security.stdout)
        if not exposure or float(exposure.group(1)) > MAX_EXPOSURE:
            problems.append(f"{name}: systemd-analyze security: exposure above {MAX_EXPOSURE}\n"
                            f"{security.stdout}{security.stderr}")
        else:
            print(f"{label}: {name}: systemd-analyze security: exposure {exposure.group(1)}")
        if name != shipped:
            os.unlink(unit)
    return problems


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def sensors(port):
    try:
        conn = http.client.HTTPConnection("127.0.0.1", port, timeout=5)
        conn.request("GET", "/sensors")
        response = conn.getresponse()
        body = response.read()
        conn.close()
    except OSError:
        return None
    if response.status != 200:
        return None
    answer = json.loads(body)
    return answer if all(answer.get(n, {}).get("records") for n in ("T1", "T2")) else None


def check_runs(root, arch, devsim, work, label):
    """The unpacked tavrix in the unpacked etc/tavrix, its sample configuration pointed at devsim."""
    config_dir = os.path.join(root, "etc/tavrix")
    config_path = os.path.join(config_dir, "tavrix.yml")
    link = os.path.join(work, "ttyPKG")
    port = free_port()
    with open(config_path) as f:
        config = f.read()
    config, names = re.subn(r"(?m)^(  Name:) .*$", rf"\1 {link}", config)
    config, periods = re.subn(r"(?m)^(  RequestPeriodSecs:) .*$", r"\1 1", config)
    config, ports = re.subn(r"(?m)^(  Port:) .*$", rf"\1 {port}", config)
    if (names, periods, ports) != (1, 1, 1):
        return ["the sample configuration has not one Name, RequestPeriodSecs and Port each"]
    with open(config_path, "w") as f:
        f.write(config)
    argv = [*emulator_for(arch), os.path.join(root, "usr/bin/tavrix")]
    with open(os.path.join(work, "devsim.err"), "wb") as devsim_err, \
            open(os.path.join(work, "tavrix.err"), "wb") as tavrix_err:
        sim = subprocess.Popen([devsim, link, "--names", "T1;T2"], stdin=subprocess.DEVNULL,
                               stdout=subprocess.DEVNULL, stderr=devsim_err)
        tavrix = None
        try:
            wait_until(lambda: os.path.lexists(link), 10, f"the link {link} of devsim")
            tavrix = subprocess.Popen(argv, cwd=config_dir, stdin=subprocess.DEVNULL,
                                      stdout=subprocess.DEVNULL, stderr=tavrix_err)
            answer = wait_until(lambda: tavrix.poll() is None and sensors(port) or tavrix.poll() is not None,
                                RUN_TIMEOUT, "GET /sensors with readings of T1 and T2")
        except TimeoutError as e:
            answer = str(e)
        finally:
            for p in (tavrix, sim):
                if p and p.poll() is None:
                    p.terminate()
                    p.wait(10)
    if not isinstance(answer, dict):
        with open(os.path.join(work, "tavrix.err"), errors="replace") as f:
            log = f.read()
        return [f"{' '.join(argv)} in etc/tavrix: no readings served ({answer}); its log:\n{log}"]
    print(f"{label}: {'emulated' if argv[0] != argv[-1] else 'native'} run: GET /sensors served "
          f"{len(answer['T1']['records'])} readings of T1")
    return []


# Where the package and its maintainer scripts put things.
INSTALL_AREAS = ["/etc", "/var/lib/systemd", "/lib/systemd", "/usr/bin", "/usr/libexec", "/usr/share/doc",
                 "/var/lib/dpkg/info"]


def tavrix_paths():
    found = set()
    for area in INSTALL_AREAS:
        for folder, dirs, files in os.walk(area):
            found |= {os.path.join(folder, n) for n in dirs + files if "tavrix" in n}
    return found


def running_installed_tavrix():
    pids = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            if os.readlink(f"/proc/{pid}/exe") == "/usr/bin/tavrix":
                pids.append(pid)
        except OSError:
            pass
    return pids


def apt(*args):
    env = dict(os.environ, DEBIAN_FRONTEND="noninteractive")
    return run(["apt-get", "-y", "-o", "DPkg::Lock::Timeout=300", *args], env=env)


def check_install_round_trip(deb):
    status = run(["dpkg-query", "-W", "-f=${db:Status-Abbrev}", "tavrix"]).stdout.strip()
    if os.geteuid() != 0 or status not in ("", "un"):
        print("install round trip: skipped (needs root, and tavrix not installed)")
        return []
    before = tavrix_paths()
    if before:
        return [f"before the installation, files of tavrix exist already: {sorted(before)}"]
    problems = []
    installed = apt("install", "--no-install-recommends", os.path.abspath(deb))
    try:
        if installed.returncode != 0:
            return [f"apt-get install: exit status {installed.returncode}\n{installed.stdout}{installed.stderr}"]
        made = tavrix_paths()
        want = {"/usr/bin/tavrix", "/etc/tavrix/tavrix.yml", "/etc/systemd/system/multi-user.target.wants/tavrix.service"}
        if not want <= made:
            problems.append(f"installed, misses {sorted(want - made)}")
        systemd_runs = os.path.isdir("/run/systemd/system")
        if not systemd_runs and running_installed_tavrix():
            problems.append("installed without a running systemd, /usr/bin/tavrix was started")
    finally:
        removed = apt("remove", "tavrix")
        purged = apt("purge", "tavrix")
    for what, result in [("remove", removed), ("purge", purged)]:
        if result.returncode != 0:
            problems.append(f"apt-get {what}: exit status {result.returncode}\n{result.stdout}{result.stderr}")
    left = tavrix_paths()
    if left:
        problems.append(f"after the purge, left behind: {sorted(left)}")
    if not problems:
        print(f"{os.path.basename(deb)}: install round trip: {len(made)} paths made, none left after the purge"
              + ("" if systemd_runs else "; without systemd nothing was started"))
    return problems


def check(deb, devsim, install):
    with tempfile.TemporaryDirectory(prefix="tavrix-deb-") as work:
        root = os.path.join(work, "root")
        control = os.path.join(work, "control")
        subprocess.run(["dpkg-deb", "-x", deb, root], check=True)
        subprocess.run(["dpkg-deb", "-e", deb, control], check=True)
        arch, problems = check_control(deb, control)
        problems += check_files(root, arch)
        problems += check_unit(root, os.path.basename(deb))
        if not problems:
            problems += check_runs(root, arch, devsim, work, os.path.basename(deb))
        if install and not problems and emulator_for(arch) == []:
            problems += check_install_round_trip(deb)
        return problems


def main():
    args = sys.argv[1:]
    install = "--install" in args
    args = [a for a in args if a != "--install"]
    if len(args) < 3 or args[0] != "--devsim":
        print(__doc__.strip(), file=sys.stderr)
        return 2
    devsim, debs = args[1], args[2:]
    failed = False
    for p in check_lintian(debs):
        print(p, file=sys.stderr)
        failed = True
    for deb in debs:
        problems = check(deb, devsim, install)
        for p in problems:
            print(f"{deb}: {p}", file=sys.stderr)
        failed = failed or bool(problems)
        if not problems:
            print(f"{deb}: passed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
