"""A Python standard-library peer for bench/compare: ThreadingHTTPServer holding the sensors of a
tavrix /sensors answer and encoding them per request, with the same routes, limit rule and
Content-Type.
    python3 python_server.py <port> <sensors.json>
"""
import json
import re
import sys
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qs, unquote

DEFAULT_LIMIT = 20
DECIMAL = re.compile(r"[+-]?[0-9]+")

with open(sys.argv[2], encoding="utf-8") as f:
    SENSORS = json.load(f)  # name -> {name, records}


def limit_of(query):
    values = parse_qs(query, keep_blank_values=True).get("limit")
    if not values or not DECIMAL.fullmatch(values[0]):
        return DEFAULT_LIMIT
    n = int(values[0])
    return DEFAULT_LIMIT if n < 0 else n


def encode(value):
    return json.dumps(value, separators=(",", ":"), ensure_ascii=False).encode()


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"  # keep-alive
    # Head and body in one write, sent at once: without these, Nagle's algorithm and the client's
    # delayed acknowledgement hold every answer back by about 40 ms.
    wbufsize = 64 * 1024
    disable_nagle_algorithm = True

    def do_GET(self):
        path, _, query = self.path.partition("?")
        path = unquote(path)
        limit = limit_of(query)
        if path == "/sensors":
            body = encode({n: {"name": s["name"], "records": s["records"][:limit]}
                           for n, s in SENSORS.items()})
            self.answer(200, body)
        elif path.startswith("/sensors/") and "/" not in path[9:] and path[9:]:
            s = SENSORS.get(path[9:])
            if s is None:
                self.answer(404, b"null")
            else:
                self.answer(200, encode({"name": s["name"], "records": s["records"][:limit]}))
        else:
            self.answer(404, b"404 page not found", "text/plain")

    def answer(self, status, body, content_type="application/json; charset=utf-8"):
        # send_response writes the access log line to stderr (/dev/null in the benchmark).
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)


class Server(ThreadingHTTPServer):
    request_queue_size = 1024  # the default of 5 refuses wrk's 512 connections
    daemon_threads = True


if __name__ == "__main__":
    Server(("127.0.0.1", int(sys.argv[1])), Handler).serve_forever()
