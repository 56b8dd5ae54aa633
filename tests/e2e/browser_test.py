"""The API browser page in a real browser: headless chromium driven by playwright-core
(browser/swagger_ui_test.mjs) against the real tavrix fed by the device simulator.

Needs NODE_BIN and ARTEFACT_DIR from CTest, and browser/node_modules (scripts/setup installs it).
The screenshot stays in ARTEFACT_DIR after the test.
"""

import json
import os
import subprocess
import unittest

import harness
from device_sim import start_devsim
from harness import STAMP, config_text, free_port

NODE_BIN = os.environ.get("NODE_BIN", "node")
ARTEFACT_DIR = os.environ.get("ARTEFACT_DIR", "")
BROWSER_DIR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "browser")
SENSOR_NAMES = ["T1", "T2", "Humidity"]

# Chromium's start and the page take a few seconds; this only stops a hung browser.
BROWSER_RUN_TIMEOUT_SECS = 90


class SwaggerUiTest(harness.E2ETest):
    def test_try_it_out_runs_get_sensors_in_chromium(self):
        self.assertTrue(os.path.isdir(os.path.join(BROWSER_DIR, "node_modules", "playwright-core")),
                        f"playwright-core is not installed in {BROWSER_DIR}: run scripts/setup")
        self.assertTrue(ARTEFACT_DIR, "ARTEFACT_DIR is not set")
        os.makedirs(ARTEFACT_DIR, exist_ok=True)
        screenshot = os.path.join(ARTEFACT_DIR, "swagger_ui.png")
        if os.path.exists(screenshot):
            os.remove(screenshot)

        sim = start_devsim(self, "--names", ";".join(SENSOR_NAMES))
        tavrix, port = self.start_serving(sim.link)
        client = harness.Http(port)

        def all_sensors_read():
            status, _, body = client.get("/sensors")
            return status == 200 and sorted(json.loads(body)) == sorted(SENSOR_NAMES)
        harness.wait_until(all_sensors_read, 10, "a reading of every sensor")
        client.close()

        # chromium's temporary profile goes into the test's folder, which tearDown removes.
        env = dict(os.environ, TMPDIR=self.dir, PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD="1")
        run = subprocess.run(
            [NODE_BIN, "swagger_ui_test.mjs", f"http://127.0.0.1:{port}", screenshot, *SENSOR_NAMES],
            cwd=BROWSER_DIR, env=env, capture_output=True, text=True, timeout=BROWSER_RUN_TIMEOUT_SECS)
        print(run.stdout, end="")
        print(run.stderr, end="")
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertTrue(os.path.getsize(screenshot) > 0, f"no screenshot at {screenshot}")
        print(f"screenshot: {screenshot}")

        # The page and every file it loaded were served by tavrix, each logged as a request.
        harness.wait_until(lambda: '"/sensors"' in tavrix.stdout(), 5, "the request log line of Execute")
        for path in ["/swagger/index.html", "/swagger/swagger-ui.css", "/swagger/swagger-ui-bundle.js",
                     "/swagger/swagger-ui-standalone-preset.js", "/swagger/doc.json"]:
            self.assertRegex(tavrix.stdout(), rf'(?m)\| 200 \|.* GET +"{path}"$')


if __name__ == "__main__":
    unittest.main()
