"""Hostile clients, one table: each row's answer, with a healthy client answered throughout."""
import os
import socket
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import varnproc  # noqa: E402

SMALL = b"s" * 2000
RANGE_FILE = bytes(range(256)) * 800          # 200 KB
BIG = b"b" * (32 << 20)                       # more than any socket buffers hold
GET = "GET %s HTTP/1.1\r\nHost: t\r\n\r\n"
HEAD_START = b"POST / HTTP/1.1\r\nHost: t\r\n"
TE = b"Transfer-Encoding: "


def cpu_seconds(pid):
    """User and system time of the whole process so far."""
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def rss_kib(pid, field="VmRSS"):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    raise AssertionError(field + " not found")


def status_of(data):
    return int(data.split(b" ", 2)[1]) if data.startswith(b"HTTP/1.1 ") else None


class Healthy:
    """A client asking for a small file every 20 ms on one kept-alive connection, and on a new
    one every tenth time, while the block runs and once after; the block's end checks that every
    answer came, in time."""

    def __init__(self, case, port, fresh=True):
        """fresh: also on new connections (not while new ones are refused on purpose)."""
        self.case, self.port, self.fresh = case, port, fresh
        self.failures, self.answered, self.slowest = [], 0, 0.0
        self.stop = threading.Event()
        self.thread = threading.Thread(target=self.run)

    def ask(self, conn):
        started = time.time()
        conn.send(GET % "/app/pub/small.bin")
        r = conn.read_response()
        self.slowest = max(self.slowest, time.time() - started)
        if r.status != 200 or r.body != SMALL:
            self.failures.append(r.status)
        self.answered += 1

    def run(self):
        kept = self.kept
        try:
            while True:
                self.ask(kept)
                if self.fresh and self.answered % 10 == 0:
                    with varnproc.Conn(self.port) as fresh:
                        self.ask(fresh)
                if self.stop.wait(0.02):
                    self.ask(kept)  # and once more after the block
                    break
        except Exception as e:  # noqa: BLE001 -- reported by __exit__
            self.failures.append(repr(e))
        finally:
            kept.close()

    def __enter__(self):
        self.kept = varnproc.Conn(self.port)  # connected before the row's clients come
        self.ask(self.kept)
        self.thread.start()
        return self

    def __exit__(self, *exc):
        self.stop.set()
        self.thread.join()
        if exc[0] is None:
            self.case.assertEqual(self.failures, [])
            self.case.assertGreater(self.answered, 0)
            self.case.assertLess(self.slowest, 2 * varnproc.SLOWDOWN)


class HostileTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.root = varnproc.make_app({"app/pub/small.bin": SMALL, "app/pub/range.bin": RANGE_FILE,
                                      "app/pub/big.bin": BIG,
                                      "app/route/home/index.tpl": "<p>home</p>"})

    @classmethod
    def tearDownClass(cls):
        varnproc.cleanup(cls.root)

    def serve(self, **kw):
        return varnproc.Varn(self.root, **kw)

    def test_requests_table(self):
        rows = [
            # (what, raw request, status; all but 200 close the connection)
            ("oversized head", HEAD_START + b"X: " + b"a" * (1 << 20) + b"\r\n\r\n", 431),
            ("oversized body", HEAD_START + b"Content-Length: 3145728\r\n\r\n" + b"x" * 1000, 413),
            ("CL and TE", HEAD_START + b"Content-Length: 5\r\n" + TE + b"chunked\r\n\r\n0\r\n\r\n",
             400),
            ("TE and CL", HEAD_START + TE + b"chunked\r\nContent-Length: 5\r\n\r\n0\r\n\r\n", 400),
            ("TE not last chunked", HEAD_START + TE + b"chunked, gzip\r\n\r\n0\r\n\r\n", 400),
            ("TE unknown", HEAD_START + TE + b"xchunked\r\n\r\n0\r\n\r\n", 400),
            ("TE twice", HEAD_START + TE + b"chunked\r\n" + TE + b"chunked\r\n\r\n0\r\n\r\n", 400),
            ("TE folded", HEAD_START + TE + b"\r\n chunked\r\n\r\n0\r\n\r\n", 400),
            ("CL twice, differing", HEAD_START + b"Content-Length: 1\r\nContent-Length: 2\r\n\r\nab",
             400),
            ("CL list", HEAD_START + b"Content-Length: 1, 2\r\n\r\nab", 400),
            ("CL signed", HEAD_START + b"Content-Length: +1\r\n\r\na", 400),
            ("folded line", b"GET / HTTP/1.1\r\nHost: t\r\nX-A: b\r\n\tc\r\n\r\n", 400),
            ("bare-LF chunk lines", HEAD_START + TE + b"chunked\r\n\r\n3\nabc\n0\n\n", 400),
            ("bare LF after chunk data", HEAD_START + TE + b"chunked\r\n\r\n3\r\nabc\n0\r\n\r\n",
             400),
            ("missing Host", b"GET / HTTP/1.1\r\n\r\n", 400),
            ("duplicate Host", b"GET / HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", 400),
            ("well-formed, for contrast", (GET % "/app/pub/small.bin").encode(), 200),
        ]
        with self.serve() as v, Healthy(self, v.port):
            for what, data, status in rows:
                with self.subTest(what):
                    with varnproc.Conn(v.port) as c:
                        c.send(data)
                        r = c.read_response()
                        self.assertEqual(r.status, status)
                        if status != 200:
                            self.assertEqual(r.header("Connection"), "close")
                            self.assertTrue(c.closed_by_server())

    def test_50000_part_range(self):
        # Repeats of one byte: a 90-fold answer before, the whole file now, at little cost.
        header = "bytes=" + ",".join(["0-0"] * 50000)
        with self.serve() as v, Healthy(self, v.port):
            before = cpu_seconds(v.proc.pid)
            for _ in range(16):
                r = varnproc.ask(v.port, "GET", "/app/pub/range.bin", [("Range", header)])
                self.assertEqual(r.status, 200)
                self.assertEqual(r.body, RANGE_FILE)
            spent = cpu_seconds(v.proc.pid) - before
            self.assertLess(spent, 1.0 * varnproc.SLOWDOWN, "CPU seconds for 16 requests")

    def test_1000_unfinished_1mb_heads(self):
        # 1 GB of heads in all; past 256 MiB held, the largest holders are answered 431.
        head = HEAD_START + b"X-Filler: " + b"h" * 1000000
        with self.serve() as v, Healthy(self, v.port):
            base = rss_kib(v.proc.pid)
            conns, waiting, refused = [], set(), 0
            try:
                for _ in range(1000):
                    s = socket.create_connection(("127.0.0.1", v.port), timeout=10)
                    conns.append(s)
                    try:
                        s.sendall(head)
                        waiting.add(s)
                    except OSError:  # answered and closed while still sending
                        refused += 1
                # The server reads what waits in the sockets' buffers as it comes: the answers
                # follow over a few seconds.
                deadline = time.time() + 10 * varnproc.SLOWDOWN
                while refused < 700 and time.time() < deadline:
                    time.sleep(0.2)
                    for s in list(waiting):
                        s.setblocking(False)
                        try:
                            answer = s.recv(4096)
                        except BlockingIOError:
                            continue
                        except OSError:
                            answer = b"HTTP/1.1 431 "  # reset after its answer was sent
                        waiting.discard(s)
                        if status_of(answer) == 431:
                            refused += 1
                peak = rss_kib(v.proc.pid, "VmHWM")
            finally:
                for s in conns:
                    s.close()
            # The 256 MiB limit counts the buffers' capacity; on top come a buffer that grows
            # (old and new at once) and freed buffers kept in the allocator's arenas. Without
            # the limit, the 1,000 heads held 1.09 GB. (A sanitizer's allocator keeps freed
            # memory in quarantine: no bound there.)
            if not varnproc.SANITIZED:
                self.assertLess(peak - base, 640 * 1024, "KiB held above the start")
            self.assertGreaterEqual(refused, 700)  # what 256 MiB cannot hold

    def test_descriptors_run_out(self):
        # ulimit -n 256 and 1,000 connections: the ones past the limit are refused with 503, the
        # healthy client (connected first) goes on, and new clients are served once they leave.
        with self.serve(nofile=256) as v, Healthy(self, v.port, fresh=False):
            conns = [socket.create_connection(("127.0.0.1", v.port)) for _ in range(1000)]
            try:
                time.sleep(0.5)
                statuses = []
                for s in conns:
                    s.settimeout(10)
                    try:
                        s.sendall((GET % "/app/pub/small.bin").encode())
                        statuses.append(status_of(s.recv(4096)))
                    except OSError:
                        statuses.append(503)  # closed after its 503, before the request
                self.assertEqual(statuses.count(200) + statuses.count(503), 1000)
                self.assertGreater(statuses.count(503), 700)
            finally:
                for s in conns:
                    s.close()
            deadline = time.time() + 10 * varnproc.SLOWDOWN
            while True:
                try:
                    self.assertEqual(varnproc.ask(v.port, "GET", "/app/pub/small.bin").status, 200)
                    break
                except (OSError, EOFError):
                    self.assertLess(time.time(), deadline, "not served again")
                    time.sleep(0.1)

    def test_reader_that_stops(self):
        # It asks for 32 MB and reads nothing: closed once no byte has gone out for 1 s.
        with self.serve(env={"VARN_WRITE_TIMEOUT": "1"}) as v, Healthy(self, v.port):
            s = socket.socket()
            s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
            s.connect(("127.0.0.1", v.port))
            s.sendall((GET % "/app/pub/big.bin").encode())
            time.sleep(3 * varnproc.SLOWDOWN)
            got, started = 0, time.time()
            s.settimeout(5)
            try:
                while True:
                    chunk = s.recv(1 << 20)
                    if not chunk:
                        break
                    got += len(chunk)
            except ConnectionResetError:
                pass
            s.close()
            self.assertLess(got, len(BIG) // 2, "the server kept sending")
            self.assertLess(time.time() - started, 5, "still open")

    def test_stalled_stdout_under_bad_tokens(self):
        # The pipe of standard output is full and nobody reads it; 5,000 requests with a bad
        # token each (a console line each, before) are all answered.
        r, w = os.pipe()
        os.set_blocking(w, False)
        try:
            while True:
                os.write(w, b"\n" * 4096)  # filler: empty lines
        except BlockingIOError:
            pass
        os.set_blocking(w, True)  # the flag is shared with the server: its writes must wait
        try:
            with self.serve(stdout=w) as v, Healthy(self, v.port):
                os.close(w)
                w = None
                started = time.time()
                errors = []

                def flood(n):
                    try:
                        with varnproc.Conn(v.port) as c:
                            for i in range(n):
                                c.send("GET / HTTP/1.1\r\nHost: t\r\n"
                                       "Cookie: VarnToken=bad.to.ken%d\r\n\r\n" % i)
                                if c.read_response().status != 200:
                                    errors.append(i)
                    except Exception as e:  # noqa: BLE001 -- reported below
                        errors.append(repr(e))

                threads = [threading.Thread(target=flood, args=(500,)) for _ in range(10)]
                for t in threads:
                    t.start()
                for t in threads:
                    t.join()
                self.assertEqual(errors, [])
                elapsed = time.time() - started
                self.assertLess(elapsed, 30 * varnproc.SLOWDOWN)
                # The reader comes back: what was queued follows the filler, ten fault lines a
                # second at most, and the count of the rest.
                text, deadline = b"", time.time() + 5 * varnproc.SLOWDOWN
                os.set_blocking(r, False)
                while b"more not shown" not in text and time.time() < deadline:
                    try:
                        text += os.read(r, 1 << 16)
                    except BlockingIOError:
                        time.sleep(0.05)
                lines = [l for l in text.decode().splitlines() if l]
                faults = [l for l in lines if l == "jwt decode error"]
                self.assertLessEqual(len(faults), 10 * (int(elapsed) + 2), lines[:20])
                held = sum(int(l.split(": ")[1].split()[0]) for l in lines if "more not shown" in l)
                self.assertGreater(held, 0, lines[:20])
                self.assertLessEqual(len(faults) + held, 5000)
        finally:
            if w is not None:
                os.close(w)
            os.close(r)


if __name__ == "__main__":
    unittest.main()
