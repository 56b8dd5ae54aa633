"""The live view in a real browser: headless chromium driven by playwright-core
(browser/live_page_test.mjs) against the real tavrix fed by the device simulator, directly and
behind a proxy that serves it under a prefix; and a page on another origin reading /sensors with
CORS on and off.

Needs NODE_BIN and ARTEFACT_DIR from CTest, and browser/node_modules (scripts/setup installs it).
The screenshot stays in ARTEFACT_DIR/live_page.png.
"""

import http.server
import os
import socket
import socketserver
import threading

import harness
from browser_run import SENSOR_NAMES, fresh_screenshot_path, run_page_script
from device_sim import start_devsim
from harness import STAMP, config_text, free_port

PREFIX = "/tavrix"


class PrefixProxy(socketserver.ThreadingTCPServer):
    """Serves tavrix under PREFIX as a reverse proxy would: the prefix taken off the path and told
    in X-Forwarded-Prefix; each answer (an event stream too) passed on as it comes until tavrix
    closes."""

    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, target_port):
        self.target_port = target_port
        super().__init__(("127.0.0.1", 0), ProxyHandler)


class ProxyHandler(socketserver.BaseRequestHandler):
    def handle(self):
        data = b""
        while b"\r\n\r\n" not in data:
            chunk = self.request.recv(65536)
            if not chunk:
                return
            data += chunk
        head, _, _ = data.partition(b"\r\n\r\n")
        lines = head.decode("latin-1").split("\r\n")
        method, target, version = lines[0].split(" ")
        if not target.startswith(PREFIX + "/") and target != PREFIX:
            self.request.sendall(b"HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")
            return
        fields = [l for l in lines[1:] if not l.lower().startswith("connection:")]
        upstream_head = "\r\n".join([f"{method} {target[len(PREFIX):] or '/'} {version}", *fields,
                                     f"X-Forwarded-Prefix: {PREFIX}", "Connection: close"]) + "\r\n\r\n"
        with socket.create_connection(("127.0.0.1", self.server.target_port)) as upstream:
            upstream.sendall(upstream_head.encode("latin-1"))
            try:
                while True:
                    chunk = upstream.recv(65536)
                    if not chunk:
                        break
                    self.request.sendall(chunk)
            except OSError:
                pass  # the browser went away (a page closed with its stream open)


class OtherOriginPage(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        body = b"<!doctype html><title>another origin</title><p>another origin</p>"
        self.send_response(200)
        self.send_header("Content-Type", "text/html")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


def serve_in_thread(server):
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


class LivePageTest(harness.E2ETest):
    def start_live(self, sim, section, name):
        port = free_port()
        folder = os.path.join(self.dir, name)
        os.makedirs(folder)
        with open(os.path.join(folder, "tavrix.yml"), "w") as f:
            f.write(config_text(sim.link, 1, "127.0.0.1", port) + "Live:\n  Enabled: true\n" + section)
        tavrix = self.start([*harness.EMULATOR, harness.TAVRIX_BIN], name, cwd=folder)
        tavrix.wait_for_stderr(rf"^{STAMP}Listening and serving HTTP on 127\.0\.0\.1:{port}$")
        harness.wait_listening(port)
        return tavrix, port

    def test_live_page_in_chromium(self):
        screenshot = fresh_screenshot_path(self, "live_page.png")

        other = serve_in_thread(http.server.ThreadingHTTPServer(("127.0.0.1", 0), OtherOriginPage))
        self.addCleanup(other.shutdown)
        other_origin = f"http://127.0.0.1:{other.server_address[1]}"
        sim = start_devsim(self, "--names", ";".join(SENSOR_NAMES))
        tavrix, port = self.start_live(sim, f'Cors:\n  AllowOrigins: ["{other_origin}"]\n', "tavrix")
        # A device of its own: one port serves one program.
        off_sim = start_devsim(self, "--names", ";".join(SENSOR_NAMES), name="devsim-cors-off")
        _, off_port = self.start_live(off_sim, "", "tavrix-cors-off")
        proxy = serve_in_thread(PrefixProxy(port))
        self.addCleanup(proxy.shutdown)

        run_page_script(self, "live_page_test.mjs",
                        [f"http://127.0.0.1:{port}",
                         f"http://127.0.0.1:{proxy.server_address[1]}{PREFIX}/live/", f"{other_origin}/",
                         f"http://127.0.0.1:{off_port}", screenshot, *SENSOR_NAMES], screenshot)
        for path in ["/live/", "/live/uPlot.iife.min.js", "/live/uPlot.min.css", "/live/events"]:
            self.assertRegex(tavrix.stdout(), rf'(?m)\| 200 \|.* GET +"{path}"$')
