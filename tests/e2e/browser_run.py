"""What the browser tests share: headless chromium, driven by a playwright-core script in
browser/, run against a tavrix that the test has started. The screenshot stays in ARTEFACT_DIR.
"""

import os
import subprocess

NODE_BIN = os.environ.get("NODE_BIN", "node")
ARTEFACT_DIR = os.environ.get("ARTEFACT_DIR", "")
BROWSER_DIR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "browser")
SENSOR_NAMES = ["T1", "T2", "Humidity"]

# Chromium's start and the page take a few seconds; this only stops a hung browser.
BROWSER_RUN_TIMEOUT_SECS = 90


def fresh_screenshot_path(test, file_name):
    """The screenshot's path in ARTEFACT_DIR, with any earlier one removed; fails the test when
    playwright-core or ARTEFACT_DIR is missing."""
    test.assertTrue(os.path.isdir(os.path.join(BROWSER_DIR, "node_modules", "playwright-core")),
                    f"playwright-core is not installed in {BROWSER_DIR}: run scripts/setup")
    test.assertTrue(ARTEFACT_DIR, "ARTEFACT_DIR is not set")
    os.makedirs(ARTEFACT_DIR, exist_ok=True)
    screenshot = os.path.join(ARTEFACT_DIR, file_name)
    if os.path.exists(screenshot):
        os.remove(screenshot)
    return screenshot


def run_page_script(test, script, args, screenshot):
    """Runs browser/<script> with args; the test fails unless it succeeds and leaves the
    screenshot."""
    # chromium's temporary profile goes into the test's folder, which tearDown removes.
    env = dict(os.environ, TMPDIR=test.dir, PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD="1")
    run = subprocess.run([NODE_BIN, script, *args], cwd=BROWSER_DIR, env=env, capture_output=True,
                         text=True, timeout=BROWSER_RUN_TIMEOUT_SECS)
    print(run.stdout, end="")
    print(run.stderr, end="")
    test.assertEqual(run.returncode, 0, run.stderr)
    test.assertTrue(os.path.getsize(screenshot) > 0, f"no screenshot at {screenshot}")
    print(f"screenshot: {screenshot}")
