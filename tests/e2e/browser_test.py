"""The API browser page in a real browser: headless chromium driven by playwright-core
(browser/swagger_ui_test.mjs) against the real tavrix fed by the device simulator.

Needs NODE_BIN and ARTEFACT_DIR from CTest, and browser/node_modules (scripts/setup installs it).
The screenshot stays in ARTEFACT_DIR after the test.
"""

import json
import unittest

import harness
from browser_run import SENSOR_NAMES, fresh_screenshot_path, run_page_script
from device_sim import start_devsim


class SwaggerUiTest(harness.E2ETest):
    def test_try_it_out_runs_get_sensors_in_chromium(self):
        screenshot = fresh_screenshot_path(self, "swagger_ui.png")

        sim = start_devsim(self, "--names", ";".join(SENSOR_NAMES))
        tavrix, port = self.start_serving(sim.link)
        client = harness.Http(port)

        def all_sensors_read():
            status, _, body = client.get("/sensors")
            return status == 200 and sorted(json.loads(body)) == sorted(SENSOR_NAMES)
        harness.wait_until(all_sensors_read, 10, "a reading of every sensor")
        client.close()

        run_page_script(self, "swagger_ui_test.mjs",
                        [f"http://127.0.0.1:{port}", screenshot, *SENSOR_NAMES], screenshot)

        # The page and every file it loaded were served by tavrix, each logged as a request.
        harness.wait_until(lambda: '"/sensors"' in tavrix.stdout(), 5, "the request log line of Execute")
        for path in ["/swagger/index.html", "/swagger/swagger-ui.css", "/swagger/swagger-ui-bundle.js",
                     "/swagger/swagger-ui-standalone-preset.js", "/swagger/doc.json"]:
            self.assertRegex(tavrix.stdout(), rf'(?m)\| 200 \|.* GET +"{path}"$')


if __name__ == "__main__":
    unittest.main()
