#!/usr/bin/env python3
"""Checks the Windows release package that scripts/package-windows builds.

    check_windows_package.py ZIP [--msi MSI] [--run-under-wine]

The archive must hold one folder named like the archive with exactly tavrix.exe, tavrixw.exe,
tavrixsvc.exe, tavrix.yml and README.txt: the executables 64-bit, for Windows 6.1, console, GUI
and console; the two text files with CR LF line ends. The MSI (read with msiinfo) must install
the executables and the README, make nothing under ProgramData (its custom action, tavrixsvc install,
makes the data folder with its own rights and writes the sample configuration), register the
service and carry the archive's version. With --run-under-wine (WINEPREFIX set, a wine server running) the
packaged tavrix.exe is started in the unpacked folder: its sample configuration must decode, and,
naming no port, end with tavrix's own fatal entry for the empty name without searching the ports.
"""

import os
import re
import struct
import subprocess
import sys
import tempfile
import zipfile

EXECUTABLES = {"tavrix.exe": 3, "tavrixw.exe": 2, "tavrixsvc.exe": 3}  # PE subsystem: 3 console, 2 GUI
TEXT_FILES = {
    "tavrix.yml": [r"(?m)^SerialPort:", r"(?m)^  Name: ", r"(?m)^  RequestPeriodSecs: ", r"(?m)^HttpServer:",
                   r"(?m)^  Address: ", r"(?m)^  Port: "],
    "README.txt": [r"tavrixw\.exe", r"\bCOM\d", r'"auto"', r"tavrixsvc install", r"Program Files\\tavrix",
                   r"msiexec /i", r"sc query tavrix", r"ProgramData\\tavrix\\logs\\tavrix\.log"],
}
# The search probes every port of Wine's machine for 500 ms each, and Wine itself starts first.
RUN_TIMEOUT = 60


def pe_fields(data):
    """Magic, OS version, subsystem version and subsystem of a PE image."""
    if data[:2] != b"MZ":
        raise ValueError("no MZ header")
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    if data[pe:pe + 4] != b"PE\0\0":
        raise ValueError("no PE signature")
    optional = pe + 24
    magic = struct.unpack_from("<H", data, optional)[0]
    os_version = struct.unpack_from("<HH", data, optional + 40)
    subsystem_version = struct.unpack_from("<HH", data, optional + 48)
    subsystem = struct.unpack_from("<H", data, optional + 68)[0]
    return magic, os_version, subsystem_version, subsystem


def check(zip_path, run_under_wine):
    problems = []
    folder = os.path.basename(zip_path).removesuffix(".zip")
    with zipfile.ZipFile(zip_path) as archive:
        names = {n for n in archive.namelist() if not n.endswith("/")}
        want = {f"{folder}/{n}" for n in [*EXECUTABLES, *TEXT_FILES]}
        if names != want:
            problems.append(f"holds {sorted(names)}, want {sorted(want)}")
        for name, subsystem in EXECUTABLES.items():
            path = f"{folder}/{name}"
            if path not in names:
                continue
            try:
                got = pe_fields(archive.read(path))
            except (ValueError, struct.error) as e:
                problems.append(f"{name}: not a PE image ({e})")
                continue
            if got != (0x20B, (6, 1), (6, 1), subsystem):
                problems.append(f"{name}: magic {got[0]:#x}, OS {got[1]}, subsystem version {got[2]}, "
                                f"subsystem {got[3]}; want 0x20b, (6, 1), (6, 1), {subsystem}")
        for name, patterns in TEXT_FILES.items():
            path = f"{folder}/{name}"
            if path not in names:
                continue
            text = archive.read(path).decode("utf-8")
            if re.search(r"(?<!\r)\n", text) or not text.endswith("\r\n"):
                problems.append(f"{name}: not every line ends with CR LF")
            problems += [f"{name}: nothing matches /{p}/" for p in patterns if not re.search(p, text)]
        if run_under_wine and not problems:
            problems += run_packaged(archive, folder)
    return problems


UPGRADE_CODE = "{3E6C1B0A-5F8E-4D7B-9C2A-7A41D2B8F0C6}"
# The custom action that runs `tavrixsvc install` from its installed file: an executable from a
# File (18), deferred (1024), as the system account (no impersonation, 2048).
PREPARE_SERVICE = {"Action": "PrepareService", "Type": str(18 | 1024 | 2048), "Source": "tavrixsvc.exe",
                   "Target": "install"}


def msi_table(msi, table):
    """The rows of an MSI table as dicts, from msiinfo's export (names, types, key, then rows)."""
    text = subprocess.run(["msiinfo", "export", msi, table], check=True, capture_output=True,
                          text=True).stdout
    lines = text.splitlines()
    columns = lines[0].split("\t")
    return [dict(zip(columns, line.split("\t"))) for line in lines[3:]]


def check_msi(msi, version):
    problems = []
    files = sorted(row["FileName"] for row in msi_table(msi, "File"))
    if files != sorted([*EXECUTABLES, "README.txt"]):
        problems.append(f"installs {files}")
    # The data folder is tavrixsvc install's to make, with its own rights: the installer makes
    # nothing under ProgramData, where what it made would take the rights ProgramData passes on.
    directories = {row["Directory"]: row for row in msi_table(msi, "Directory")}
    for row in msi_table(msi, "Component"):
        folder, chain = row["Directory_"], []
        while folder in directories and folder not in chain:
            chain.append(folder)
            folder = directories[folder]["Directory_Parent"]
        if "CommonAppDataFolder" in chain:
            problems.append(f"component {row['Component']} is in ProgramData")
    actions = [row for row in msi_table(msi, "CustomAction") if row["Action"] == "PrepareService"]
    if len(actions) != 1 or any(actions[0].get(k) != v for k, v in PREPARE_SERVICE.items()):
        problems.append(f"CustomAction PrepareService is {actions}, want {PREPARE_SERVICE}")
    services = msi_table(msi, "ServiceInstall")
    want = {"Name": "tavrix", "StartType": "2", "StartName": "NT AUTHORITY\\LocalService", "Arguments": "service",
            "Component_": "tavrixsvc.exe"}
    if len(services) != 1 or any(services[0].get(k) != v for k, v in want.items()):
        problems.append(f"ServiceInstall is {services}")
    properties = {row["Property"]: row["Value"] for row in msi_table(msi, "Property")}
    if properties.get("ProductVersion") != version or properties.get("UpgradeCode") != UPGRADE_CODE:
        problems.append(f"version {properties.get('ProductVersion')}, upgrade code {properties.get('UpgradeCode')}")
    return [f"{os.path.basename(msi)}: {p}" for p in problems]


def run_packaged(archive, folder):
    with tempfile.TemporaryDirectory(prefix="tavrix-package-") as unpacked:
        archive.extractall(unpacked)
        cwd = os.path.join(unpacked, folder)
        with open(os.path.join(cwd, "stderr.txt"), "wb") as err:
            try:
                status = subprocess.run(["wine", "tavrix.exe"], cwd=cwd, stdin=subprocess.DEVNULL,
                                        stdout=subprocess.DEVNULL, stderr=err, timeout=RUN_TIMEOUT).returncode
            except subprocess.TimeoutExpired:
                return [f"tavrix.exe still running after {RUN_TIMEOUT}s"]
        with open(os.path.join(cwd, "stderr.txt"), "rb") as f:
            log = f.read().decode("utf-8", "replace")
    entries = re.findall(r"(?m)^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} (.*?)\r?$", log)
    # The sample names no port: tavrix searches none, and fails on the empty name it was given.
    if status != 1 or not entries or "Going to scan available serial ports for device..." in entries \
            or not entries[-1].startswith("Failed to open serial port: "):
        return [f"tavrix.exe with the sample configuration: exit status {status}, log:\n{log}"]
    return []


def main():
    args = sys.argv[1:]
    run_under_wine = "--run-under-wine" in args
    msi = None
    if "--msi" in args and args.index("--msi") + 1 < len(args):
        msi = args.pop(args.index("--msi") + 1)
        args.remove("--msi")
    paths = [a for a in args if a != "--run-under-wine"]
    if len(paths) != 1:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    problems = check(paths[0], run_under_wine)
    if msi:
        version = os.path.basename(paths[0]).split("-")[1]
        problems += check_msi(msi, version)
    for p in problems:
        print(f"{paths[0]}: {p}", file=sys.stderr)
    if not problems:
        print(f"{paths[0]}: tavrix.exe (console), tavrixw.exe (GUI), tavrixsvc.exe (console), tavrix.yml, README.txt"
              + ("; the sample configuration runs" if run_under_wine else "")
              + ("; the MSI installs the programs and the service" if msi else ""))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
