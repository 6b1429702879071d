"""The limits that keep one client from holding what all need: the header, idle and write
timeouts, the linger after a half-close, the memory of unfinished heads."""
import os
import socket
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import varnproc  # noqa: E402

SMALL = b"s" * 1000
BIG = bytes(range(256)) * (128 << 10)  # 32 MiB: more than the socket buffers hold
GET = "GET %s HTTP/1.1\r\nHost: t\r\n\r\n"


def sockets(pid):
    """The number of sockets a process holds."""
    n = 0
    for fd in os.listdir("/proc/%d/fd" % pid):
        try:
            n += os.readlink("/proc/%d/fd/%s" % (pid, fd)).startswith("socket:")
        except OSError:
            pass
    return n


def rss_mib(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024
    return 0


def read_all(sock, timeout):
    """Everything the peer sends until it closes or resets; None when it stays open."""
    sock.settimeout(timeout)
    data = b""
    try:
        while True:
            chunk = sock.recv(1 << 16)
            if not chunk:
                return data
            data += chunk
    except ConnectionResetError:
        return data
    except socket.timeout:
        return None


class Limits(unittest.TestCase):
    def setUp(self):
        self.root = varnproc.make_app({"app/pub/small.bin": SMALL, "app/pub/big.bin": BIG})

    def tearDown(self):
        varnproc.cleanup(self.root)

    def serve(self, **settings):
        return varnproc.Varn(self.root, env={k: str(v) for k, v in settings.items()})

    def assertServing(self, port):
        with varnproc.Conn(port) as c:
            c.send(GET % "/app/pub/small.bin")
            self.assertEqual(c.read_response().body, SMALL)

    def test_header_and_idle_timeouts(self):
        with self.serve(VARN_HEADER_TIMEOUT=1, VARN_IDLE_TIMEOUT=3) as v:
            # A head that trickles in: the limit counts from its first byte, not from the last.
            trickle = varnproc.Conn(v.port)
            # A head that stops half-way.
            stalled = varnproc.Conn(v.port)
            stalled.send("GET / HTTP/1.1\r\nHo")
            # A connection that never sends, and one that is idle after a request.
            silent = varnproc.Conn(v.port)
            kept = varnproc.Conn(v.port)
            kept.send(GET % "/app/pub/small.bin")
            self.assertEqual(kept.read_response().status, 200)
            start = time.time()
            for ch in "GET / HTTP/1.1\r\n":
                try:
                    trickle.send(ch)
                except OSError:
                    break
                time.sleep(0.1)
            for name, conn in (("trickle", trickle), ("stalled", stalled)):
                data = read_all(conn.sock, 3)
                took = time.time() - start
                self.assertIsNotNone(data, name + " not closed")
                self.assertTrue(data.startswith(b"HTTP/1.1 408 "), (name, data[:60]))
                self.assertIn(b"Connection: close", data)
                self.assertLess(took, 1.8, name)
            # Idle ones close without an answer, at the idle timeout, not the header timeout.
            self.assertIsNone(read_all(silent.sock, 0.5), "closed before the idle timeout")
            for name, conn in (("silent", silent), ("kept", kept)):
                self.assertEqual(read_all(conn.sock, 3), b"", name)
                self.assertGreater(time.time() - start, 2.7, name)
            self.assertLess(time.time() - start, 4.2)
            for conn in (trickle, stalled, silent, kept):
                conn.close()
            self.assertServing(v.port)

    def test_zero_means_no_limit(self):
        with self.serve(VARN_HEADER_TIMEOUT=0, VARN_IDLE_TIMEOUT=0, VARN_WRITE_TIMEOUT=0) as v:
            stalled = varnproc.Conn(v.port)
            stalled.send("GET /app/pub/small.bin HTTP/1.1\r\nHo")
            silent = varnproc.Conn(v.port)
            time.sleep(1.5)
            for conn in (stalled, silent):
                self.assertIsNone(read_all(conn.sock, 0.2))
            stalled.send("st: t\r\n\r\n")
            self.assertEqual(stalled.read_response().body, SMALL)
            stalled.close()
            silent.close()

    def test_reader_that_stops_is_closed_at_the_write_timeout(self):
        with self.serve(VARN_WRITE_TIMEOUT=1) as v:
            time.sleep(0.2)  # the start-up probe's connection is gone
            baseline = sockets(v.proc.pid)
            s = socket.socket()
            s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 64 << 10)
            s.connect(("127.0.0.1", v.port))
            s.sendall((GET % "/app/pub/big.bin").encode())
            # Stalled and held (accepting may take a moment on a loaded machine).
            deadline = time.time() + 0.8
            while sockets(v.proc.pid) != baseline + 1 and time.time() < deadline:
                time.sleep(0.02)
            self.assertEqual(sockets(v.proc.pid), baseline + 1)
            deadline = time.time() + 4
            while sockets(v.proc.pid) > baseline and time.time() < deadline:
                time.sleep(0.1)
            self.assertEqual(sockets(v.proc.pid), baseline, "the stalled reader is still held")
            data = read_all(s, 5)
            self.assertIsNotNone(data)
            self.assertLess(len(data), len(BIG))
            s.close()
            # A reader that pauses, each time for less than the timeout, gets everything.
            with socket.create_connection(("127.0.0.1", v.port)) as s:
                s.sendall((GET % "/app/pub/big.bin").encode())
                data, mark = bytearray(), 0
                while len(data) < len(BIG) + 100:
                    chunk = s.recv(1 << 16)
                    if not chunk:
                        break
                    data += chunk
                    if len(data) - mark > (8 << 20):
                        mark = len(data)
                        time.sleep(0.6)
                self.assertTrue(bytes(data).endswith(BIG), len(data))

    def test_answered_half_closed_connection_is_closed(self):
        # The server answers "Connection: close" and shuts its side; a client that never
        # closes its own side is not held.
        with self.serve() as v:
            baseline = sockets(v.proc.pid)
            c = varnproc.Conn(v.port)
            c.send("GET /app/pub/small.bin HTTP/1.1\r\nHost: t\r\nConnection: close\r\n\r\n")
            self.assertEqual(c.read_response().body, SMALL)
            self.assertEqual(read_all(c.sock, 1), b"")  # the server's FIN
            deadline = time.time() + 3
            while sockets(v.proc.pid) > baseline and time.time() < deadline:
                time.sleep(0.05)
            self.assertEqual(sockets(v.proc.pid), baseline)
            c.close()

    def test_connection_limit_setting(self):
        with self.serve(VARN_MAX_CONNS=5) as v:
            time.sleep(0.3)  # the start-up probe's connection has closed
            held = [varnproc.Conn(v.port) for _ in range(5)]
            time.sleep(0.2)
            for _ in range(3):
                with socket.create_connection(("127.0.0.1", v.port)) as s:
                    data = read_all(s, 3)
                    self.assertTrue(data.startswith(b"HTTP/1.1 503 "), data[:60])
            for c in held:  # the five are served as usual
                c.send(GET % "/app/pub/small.bin")
                self.assertEqual(c.read_response().body, SMALL)
            held.pop().close()
            time.sleep(0.2)
            self.assertServing(v.port)
            for c in held:
                c.close()
        self.assertEqual(v.out.count("refused with 503: VARN_MAX_CONNS=5 "), 1, v.out)

    @unittest.skipIf(varnproc.SANITIZER_THREADS, "ThreadSanitizer's shadow of 320 MiB of heads")
    def test_unfinished_heads_are_bounded(self):
        # 320 heads of almost 1 MiB each: more than the 256 MiB that unfinished heads may hold.
        part = b"GET / HTTP/1.1\r\nHost: t\r\nX-Fill: " + b"a" * 1000000
        with self.serve(VARN_THREADS=2) as v:
            start_rss = rss_mib(v.proc.pid)
            conns, peak = [], 0
            try:
                for i in range(320):
                    s = socket.create_connection(("127.0.0.1", v.port))
                    s.setsockopt(socket.SOL_SOCKET, socket.SO_SNDBUF, 4 << 20)
                    try:
                        s.sendall(part)
                    except (BrokenPipeError, ConnectionResetError):
                        pass
                    conns.append(s)
                    if i % 16 == 0:
                        peak = max(peak, rss_mib(v.proc.pid))
                        self.assertServing(v.port)
                time.sleep(0.5)
                peak = max(peak, rss_mib(v.proc.pid))
                answers = [read_all(s, 0.05) for s in conns]
                refused = [a for a in answers if a is not None]
                self.assertGreater(len(refused), 20)
                for a in refused:
                    self.assertTrue(a.startswith(b"HTTP/1.1 431 "), a[:60])
                if not varnproc.SANITIZED:
                    self.assertLess(peak - start_rss, 256 + 64,
                                    "RSS %d MiB -> %d MiB" % (start_rss, peak))
                self.assertServing(v.port)
            finally:
                for s in conns:
                    s.close()


if __name__ == "__main__":
    unittest.main()
