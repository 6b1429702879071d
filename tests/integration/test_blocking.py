"""Handlers that block: routes marked Blocking run on the worker pool while the loops go on
serving, a slow unmarked handler is reported, and accepting never waits behind a handler."""
import os
import re
import subprocess
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import varnproc  # noqa: E402

UNITS = {"us": 1e-3, "ms": 1.0, "s": 1000.0}


def wrk(port, path, connections, seconds, results, key):
    """Runs wrk; stores {"rps": requests per second, "p99": ms, "errors": count} in results[key]."""
    out = subprocess.run(["wrk", "-t1", "-c%d" % connections, "-d%ds" % seconds, "--latency",
                          "http://127.0.0.1:%d%s" % (port, path)],
                         capture_output=True, text=True, timeout=seconds + 30).stdout
    rps = float(re.search(r"Requests/sec:\s+([\d.]+)", out).group(1))
    value, unit = re.search(r"^\s+99%\s+([\d.]+)(us|ms|s)\s*$", out, re.M).groups()
    errors = sum(int(n) for n in re.findall(r"(?:connect|read|write|timeout) (\d+)", out))
    non2xx = re.search(r"Non-2xx or 3xx responses: (\d+)", out)
    results[key] = {"rps": rps, "p99": float(value) * UNITS[unit], "errors": errors,
                    "non2xx": int(non2xx.group(1)) if non2xx else 0, "out": out}


class BlockingRoutes(varnproc.ServerCase):
    BINARY = varnproc.ROUTER_FIXTURE

    def test_blocking_route_under_load_leaves_the_loops_free(self):
        # 64 clients on a 50 ms blocking route fill the 64 workers; other clients' "/" must not
        # notice. Inline, the same load would hold every loop.
        results = {}
        # "/" alone first: on a host loaded by other work the tail is long already, and the
        # bound then allows for it.
        wrk(self.port, "/", 4, 2, results, "alone")
        load = [threading.Thread(target=wrk, args=(self.port, "/sleep/blocking?ms=50", 64, 4,
                                                   results, "blocking")),
                threading.Thread(target=wrk, args=(self.port, "/", 4, 4, results, "fast"))]
        for t in load:
            t.start()
        for t in load:
            t.join()
        blocking, fast = results["blocking"], results["fast"]
        for r in (blocking, fast):
            self.assertEqual((r["errors"], r["non2xx"]), (0, 0), r["out"])
        if varnproc.SANITIZED:
            return  # the load still runs for the sanitizer to watch
        self.assertGreaterEqual(blocking["rps"], 1000, blocking["out"])
        self.assertLess(fast["p99"], max(10, 2 * results["alone"]["p99"]),
                        (results["alone"]["p99"], fast["out"]))

    def test_slow_inline_handler_is_reported_once(self):
        for _ in range(3):
            self.assertEqual(varnproc.ask(self.port, "GET", "/sleep/inline?ms=150").status, 200)
        # A fast one on the same route is no report either.
        self.assertEqual(varnproc.ask(self.port, "GET", "/sleep/inline?ms=1").status, 200)
        self.assertEqual(varnproc.ask(self.port, "GET", "/sleep/blocking?ms=150").status, 200)
        deadline = time.time() + 5
        while time.time() < deadline:
            out = self.server_output()
            if "/sleep/inline" in out:
                break
            time.sleep(0.05)
        lines = [l for l in out.splitlines() if "held an event loop" in l]
        self.assertEqual(len(lines), 1, out)
        self.assertIn('route "/sleep/inline"', lines[0])
        self.assertIn("varn::Blocking", lines[0])

    def server_output(self):
        """What the server printed so far (stdout is a pipe read without blocking)."""
        os.set_blocking(self.varn.proc.stdout.fileno(), False)
        chunk = self.varn.proc.stdout.read()
        self.__class__.printed = getattr(self.__class__, "printed", "") + (
            chunk.decode(errors="replace") if chunk else "")
        return self.printed


class BoundedPool(unittest.TestCase):
    def test_workers_are_bounded(self):
        # Two workers, six 300 ms requests at once: three rounds, not one.
        root = varnproc.make_app({})
        try:
            with varnproc.Varn(root, binary=varnproc.ROUTER_FIXTURE,
                               env={"VARN_WORKERS": "2"}) as v:
                conns = [varnproc.Conn(v.port) for _ in range(6)]
                start = time.time()
                for c in conns:
                    c.send("GET /sleep/blocking?ms=300 HTTP/1.1\r\nHost: t\r\n\r\n")
                # The loops stay free meanwhile.
                self.assertEqual(varnproc.ask(v.port, "GET", "/").status, 200)
                self.assertLess(time.time() - start, 0.25)
                for c in conns:
                    self.assertEqual(c.read_response().status, 200)
                    c.close()
                self.assertGreater(time.time() - start, 0.85)
        finally:
            varnproc.cleanup(root)


class AcceptingPastAStuckLoop(unittest.TestCase):
    def test_new_connections_go_to_free_loops(self):
        root = varnproc.make_app({})
        try:
            with varnproc.Varn(root, binary=varnproc.ROUTER_FIXTURE,
                               env={"VARN_THREADS": "2"}) as v:
                held = varnproc.Conn(v.port)
                held.send("GET /sleep/inline?ms=2000 HTTP/1.1\r\nHost: t\r\n\r\n")
                time.sleep(0.2)
                # Round-robin alone would give every second connection to the stuck loop.
                for i in range(10):
                    start = time.time()
                    self.assertEqual(varnproc.ask(v.port, "GET", "/").status, 200)
                    self.assertLess(time.time() - start, 0.5, "connection %d waited" % i)
                self.assertEqual(held.read_response().status, 200)
                held.close()
        finally:
            varnproc.cleanup(root)


if __name__ == "__main__":
    unittest.main()
