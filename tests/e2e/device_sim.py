"""Starts the device simulator (tools/devsim) for end-to-end tests and waits for its link.

    sim = start_devsim(test, "--split-crlf", "--unplug-after", "4")
    ... configure tavrix with Name: sim.link ...
    sim.requests()  # the requests devsim received, e.g. [':get_data_h\\r', ':get_data\\r']

`test` is a harness.E2ETest: devsim runs in its folder and is stopped (SIGTERM, which removes the
link) in its tearDown.
"""

import os
import re

import harness


class Devsim:
    def __init__(self, process, link, log_path):
        self.process = process
        self.link = link
        self.log_path = log_path

    def log(self):
        try:
            with open(self.log_path, "rb") as f:
                return f.read().decode("utf-8", "replace")
        except FileNotFoundError:
            return ""

    def requests(self):
        """The requests received so far, with \\r written as a real CR."""
        return [m.replace("\\r", "\r") for m in re.findall(r'^devsim: request \d+ "(.*)"', self.log(), re.M)]


def start_devsim(test, *options, name="devsim", link=None, timeout=10):
    """`link` defaults to tty<NAME> in the test's folder."""
    link = link or os.path.join(test.dir, f"tty{name.upper()}")
    log_path = os.path.join(test.dir, f"{name}.log")
    process = test.start([*harness.EMULATOR, harness.DEVSIM_BIN, link, "--log", log_path, *options], name)
    harness.wait_until(lambda: os.path.lexists(link), timeout, f"the link {link} of {name}")
    return Devsim(process, link, log_path)
