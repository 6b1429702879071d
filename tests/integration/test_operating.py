"""Operating the server: the graceful stop on SIGTERM and SIGINT, and the access log."""
import os
import re
import signal
import socket
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import varnproc  # noqa: E402

GET = "GET %s HTTP/1.1\r\nHost: t\r\n\r\n"


class GracefulStop(unittest.TestCase):
    def setUp(self):
        self.root = varnproc.make_app({"app/pub/small.bin": "small"})

    def tearDown(self):
        varnproc.cleanup(self.root)

    def start(self, env=None):
        return varnproc.Varn(self.root, binary=varnproc.ROUTER_FIXTURE, env=env).__enter__()

    def wait_exit(self, v, timeout):
        try:
            return v.proc.wait(timeout)
        finally:
            v.__exit__(None, None, None)

    def test_stop_finishes_what_is_in_flight(self):
        for sig in (signal.SIGTERM, signal.SIGINT):
            with self.subTest(signal=sig):
                v = self.start()
                busy = [varnproc.Conn(v.port) for _ in range(2)]
                busy[0].send(GET % "/sleep/blocking?ms=800")
                busy[1].send(GET % "/sleep/inline?ms=800")
                time.sleep(0.2)
                # Opened while the inline handler holds its loop, so it goes to another loop:
                # a loop held by a handler closes nothing until the handler returns.
                idle = varnproc.Conn(v.port)
                idle.send(GET % "/app/pub/small.bin")
                self.assertEqual(idle.read_response().status, 200)
                sent = time.time()
                v.proc.send_signal(sig)
                # The idle keep-alive connection closes at once, without an answer.
                idle.sock.settimeout(0.5)
                self.assertTrue(idle.closed_by_server())
                self.assertLess(time.time() - sent, 0.5)
                # No new connection is accepted.
                time.sleep(0.1)
                with self.assertRaises(OSError):
                    socket.create_connection(("127.0.0.1", v.port), timeout=1).recv(1)
                # Those in flight get their answer, then the connection closes.
                for c in busy:
                    r = c.read_response()
                    self.assertEqual((r.status, r.body), (200, b"slept 800 ms\n"))
                    self.assertEqual(r.header("Connection"), "close")
                    self.assertTrue(c.closed_by_server())
                self.assertEqual(self.wait_exit(v, 3), 0)
                self.assertLess(time.time() - sent, 2)
                self.assertEqual(v.err, "")

    def test_requests_past_the_grace_exit_1(self):
        v = self.start({"VARN_STOP_GRACE": "1"})
        c = varnproc.Conn(v.port)
        c.send(GET % "/sleep/blocking?ms=5000")
        time.sleep(0.2)
        sent = time.time()
        v.proc.send_signal(signal.SIGTERM)
        self.assertEqual(self.wait_exit(v, 4), 1)
        self.assertGreater(time.time() - sent, 0.9)
        self.assertLess(time.time() - sent, 2.5)
        self.assertIn("VARN_STOP_GRACE", v.out)
        c.close()

    def test_idle_server_stops_at_once(self):
        v = self.start()
        sent = time.time()
        v.proc.send_signal(signal.SIGTERM)
        self.assertEqual(self.wait_exit(v, 3), 0)
        self.assertLess(time.time() - sent, 0.5)
        self.assertEqual(v.out, "Server Running\n")


LOG_LINE = re.compile(r"^(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d) (\S+) (\S+) (\S+) (\d{3}) (\d+) (\d+)$")


class AccessLog(unittest.TestCase):
    def test_one_line_per_request(self):
        root = varnproc.make_app({"app/pub/small.bin": "small"})
        try:
            with varnproc.Varn(root, binary=varnproc.ROUTER_FIXTURE,
                               env={"VARN_ACCESS_LOG": "1"}) as v:
                with varnproc.Conn(v.port) as c:
                    c.send(GET % "/app/pub/small.bin?x=1")
                    c.read_response()
                    c.send("HEAD /app/pub/small.bin HTTP/1.1\r\nHost: t\r\n\r\n")
                    c.read_response(head=True)
                    c.send(GET % "/missing")
                    c.read_response()
                    c.send(GET % "/sleep/blocking?ms=30")
                    c.read_response()
                    port = c.sock.getsockname()[1]
                # Many at once: every line stays whole.
                def many():
                    with varnproc.Conn(v.port) as k:
                        for _ in range(50):
                            k.send(GET % "/app/pub/small.bin")
                            k.read_response()
                threads = [threading.Thread(target=many) for _ in range(8)]
                for t in threads:
                    t.start()
                for t in threads:
                    t.join()
                time.sleep(0.3)
            lines = v.out.splitlines()
            self.assertEqual(lines[0], "Server Running")
            parsed = [LOG_LINE.match(l) for l in lines[1:]]
            self.assertTrue(all(parsed), [l for l, m in zip(lines[1:], parsed) if not m])
            self.assertEqual(len(parsed), 4 + 8 * 50)
            first = [m.groups()[1:] for m in parsed[:4]]
            peer = "127.0.0.1:%d" % port
            self.assertEqual([f[:5] for f in first], [
                (peer, "GET", "/app/pub/small.bin?x=1", "200", "5"),
                (peer, "HEAD", "/app/pub/small.bin", "200", "0"),
                (peer, "GET", "/missing", "404", "19"),
                (peer, "GET", "/sleep/blocking?ms=30", "200", "12"),
            ])
            self.assertGreaterEqual(int(first[3][5]), 30000)  # microseconds
        finally:
            varnproc.cleanup(root)


if __name__ == "__main__":
    unittest.main()
