"""The HTTP engine: connection handling, framing, limits and bad input, over real sockets."""
import email.utils
import os
import resource
import socket
import struct
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import varnproc  # noqa: E402

SMALL = bytes(range(256)) * 20            # 5120 bytes: read and sent with the header
BIG = bytes(range(251)) * 12000           # about 3 MB: streamed from the file
GET = "GET %s HTTP/1.1\r\nHost: t\r\n\r\n"


def request(method, path, version="1.1", headers=(), body=b""):
    lines = ["%s %s HTTP/%s" % (method, path, version), "Host: t"]
    lines += ["%s: %s" % h for h in headers]
    return ("\r\n".join(lines) + "\r\n\r\n").encode() + body


class EngineTest(varnproc.ServerCase):
    FILES = dict(varnproc.HOME, **{"app/pub/small.bin": SMALL, "app/pub/big.bin": BIG})

    def assertDate(self, resp):
        """The headers the engine puts on every answer: Date, and nosniff."""
        self.assertEqual(resp.header("X-Content-Type-Options"), "nosniff")
        date = resp.header("Date")
        self.assertIsNotNone(date, "no Date header")
        parsed = email.utils.parsedate_to_datetime(date)
        self.assertTrue(date.endswith(" GMT"), date)
        self.assertLess(abs(time.time() - parsed.timestamp()), 10, date)

    def assertServing(self):
        """Another connection is still answered normally."""
        with self.conn() as c:
            c.send(GET % "/")
            self.assertEqual(c.read_response().status, 200)

    def test_keep_alive_and_pipelining(self):
        with self.conn() as c:
            # One at a time on the same connection.
            for path in ["/", "/app/pub/small.bin", "/app/pub/", "/missing"]:
                c.send(GET % path)
                r = c.read_response()
                self.assertIn(r.status, (200, 404))
                self.assertIsNone(r.header("Connection"))
                self.assertDate(r)
            # Several requests in one write, answered in order.
            c.send(request("GET", "/") + request("HEAD", "/") + request("GET", "/app/pub/small.bin")
                   + request("HEAD", "/app/pub/big.bin") + request("GET", "/app/pub/big.bin")
                   + request("GET", "/missing"))
            home = c.read_response()
            head = c.read_response(head=True)
            small = c.read_response()
            bighead = c.read_response(head=True)
            big = c.read_response()
            missing = c.read_response()
            self.assertEqual(home.status, 200)
            self.assertIn(b"<html", home.body)
            self.assertEqual(head.status, 200)
            self.assertEqual(head.header("Content-Length"), str(len(home.body)))
            self.assertEqual(small.body, SMALL)
            self.assertEqual(bighead.header("Content-Length"), str(len(BIG)))
            self.assertEqual(big.body, BIG)
            self.assertEqual(missing.status, 404)
            # No HEAD body crept in: the connection holds nothing further.
            c.sock.settimeout(0.3)
            self.assertFalse(c.closed_by_server())
            self.assertEqual(c.buf, b"")

    def test_connection_close_and_http10(self):
        cases = [
            # (request, keep-alive expected, Connection header expected)
            (request("GET", "/", "1.0"), False, "close"),
            (b"GET / HTTP/1.0\r\n\r\n", False, "close"),  # no Host needed before 1.1
            (request("GET", "/", "1.0", [("Connection", "keep-alive")]), True, "keep-alive"),
            (request("GET", "/", "1.1", [("Connection", "close")]), False, "close"),
            (request("GET", "/", "1.1", [("Connection", "keep-alive")]), True, None),
        ]
        for data, keep, header in cases:
            with self.subTest(request=data):
                with self.conn() as c:
                    c.send(data)
                    r = c.read_response()
                    self.assertEqual(r.status, 200)
                    self.assertEqual(r.header("Connection"), header)
                    self.assertDate(r)
                    c.sock.settimeout(0.5 if keep else 10)
                    self.assertEqual(c.closed_by_server(), not keep)
                    if keep:
                        c.send(data)
                        self.assertEqual(c.read_response().status, 200)

    def test_header_limit(self):
        under = request("GET", "/", headers=[("X-Filler", "a" * (1000 * 1000))])
        over = request("GET", "/", headers=[("X-Filler", "a" * (1 << 20))])
        many = request("GET", "/", headers=[("X-F%d" % i, "b" * 100) for i in range(12000)])
        for data, status in [(under, 200), (over, 431), (many, 431)]:
            with self.subTest(size=len(data), status=status):
                with self.conn() as c:
                    c.send(data)
                    r = c.read_response()
                    self.assertEqual(r.status, status)
                    self.assertDate(r)
                    if status == 431:
                        self.assertEqual(r.header("Connection"), "close")
                        self.assertTrue(c.closed_by_server())
        self.assertServing()

    def test_request_bodies(self):
        within = b"x" * (512 << 10)
        chunked = b"".join(b"%x\r\n%s\r\n" % (len(p), p) for p in [b"a" * 1000, b"b" * 70000])
        chunked_over = b"".join(b"4000\r\n" + b"c" * 0x4000 + b"\r\n" for _ in range(70))
        cases = [
            # Read and discarded: the next request on the connection is parsed correctly.
            (request("POST", "/", headers=[("Content-Length", len(within))], body=within), 200),
            (request("PUT", "/", headers=[("Transfer-Encoding", "chunked")],
                     body=chunked + b"0\r\n\r\n"), 200),
            (request("POST", "/", headers=[("Content-Length", 3 << 20)], body=b"y" * 1000), 413),
            (request("POST", "/", headers=[("Transfer-Encoding", "chunked")],
                     body=chunked_over + b"0\r\n\r\n"), 413),
        ]
        for data, status in cases:
            with self.subTest(request=data[:60], status=status):
                with self.conn() as c:
                    c.send(data + (GET % "/").encode())
                    r = c.read_response()
                    self.assertEqual(r.status, status)
                    self.assertDate(r)
                    if status == 200:
                        self.assertEqual(c.read_response().status, 200)
                    else:
                        self.assertEqual(r.header("Connection"), "close")
                        self.assertTrue(c.closed_by_server())

    def test_expect_continue(self):
        body = b"z" * 5000
        with self.conn() as c:
            c.send(request("POST", "/", headers=[("Content-Length", len(body)),
                                                 ("Expect", "100-continue")]))
            interim = c.read_response()
            self.assertEqual(interim.status, 100)
            c.send(body)
            r = c.read_response()
            self.assertEqual(r.status, 200)
            self.assertDate(r)
        # Too large: refused at once, no 100 first.
        with self.conn() as c:
            c.send(request("POST", "/", headers=[("Content-Length", 2 << 20),
                                                 ("Expect", "100-continue")]))
            self.assertEqual(c.read_response().status, 413)
            self.assertTrue(c.closed_by_server())

    def test_malformed_requests_get_400_and_close(self):
        cases = [
            b"GARBAGE\r\n\r\n",
            b"GET / HTTP/1.1\r\nHost: t\r\nNo colon here\r\n\r\n",
            b"GET / HTTP/1.1\r\nHost: t\r\nContent-Length: abc\r\n\r\n",
            b"GET / HTTP/1.1\r\nHost: t\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nab",
            b"GET / HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n",
            b"GET / HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: gzip\r\n\r\nab",
            b"GET / HTTP/1.1\r\nHost: t\r\nContent-Length: 2\r\nTransfer-Encoding: chunked\r\n\r\n"
            b"0\r\n\r\n",
            b"GET / HTTP/x.y\r\n\r\n",
            b"GET / HTTP/2.0\r\n\r\n",
            b"GET /\r\n\r\n",
            b"GET  / HTTP/1.1\r\n\r\n",
            b"GET / HTTP/1.1\r\nBad Name: v\r\n\r\n",
            b"\x00\x01\x02\r\n\r\n",
            # HTTP/1.1 names exactly one host.
            b"GET / HTTP/1.1\r\n\r\n",
            b"GET / HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n",
            b"GET / HTTP/1.1\r\nHost: a\r\nhost: a\r\n\r\n",
            # Obsolete line folding, after a value and after an empty one.
            b"GET / HTTP/1.1\r\nHost: t\r\nX-A: b\r\n c\r\n\r\n",
            b"POST / HTTP/1.1\r\nHost: t\r\nTransfer-Encoding:\r\n chunked\r\n\r\n0\r\n\r\n",
            b"GET / HTTP/1.1\r\nHost:\r\n\tt\r\n\r\n",
            # Chunked framing broken: bare LF line ends, a missing CRLF after the data, a line
            # without end, a trailer that folds.
            b"POST / HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\n5\nhello\n0\n\n",
            b"POST / HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\n0\r\n\r\n",
            b"POST / HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhelloXX0\r\n\r\n",
            b"POST / HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\n" + b"5" * (1 << 21),
            b"POST / HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\n0\r\nX: a\r\n b\r\n\r\n",
            # A malformed request after a good one: the good one is answered first.
            (GET % "/").encode() + b"BROKEN REQUEST\r\n\r\n",
        ]
        for data in cases:
            with self.subTest(request=data):
                with self.conn() as c:
                    c.send(data)
                    r = c.read_response()
                    if data.startswith(b"GET / HTTP/1.1\r\nHost: t\r\n\r\n"):
                        self.assertEqual(r.status, 200)
                        r = c.read_response()
                    self.assertEqual(r.status, 400)
                    self.assertEqual(r.header("Connection"), "close")
                    self.assertDate(r)
                    self.assertTrue(c.closed_by_server())
        self.assertServing()

    def test_clients_vanishing_harm_nothing(self):
        # A steady client on its own connection while others break off in every phase.
        with self.conn() as steady:
            for i in range(30):
                s = socket.create_connection(("127.0.0.1", self.port))
                phase = i % 3
                if phase == 0:
                    s.sendall(b"GET / HTTP/1.1\r\nHo")            # mid-header
                elif phase == 1:
                    s.sendall((GET % "/app/pub/big.bin").encode())  # mid-response
                    s.recv(1000)
                else:
                    s.sendall(request("POST", "/", headers=[("Content-Length", 100000)],
                                      body=b"q" * 10))             # mid-body
                # Reset instead of an orderly close.
                s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
                s.close()
                steady.send(GET % "/app/pub/small.bin")
                self.assertEqual(steady.read_response().body, SMALL)
        self.assertServing()

    def test_many_concurrent_connections(self):
        count = 400
        conns = [self.conn() for _ in range(count)]
        try:
            for c in conns:
                c.send(GET % "/app/pub/small.bin")
            errors = []

            def read(chunk):
                for c in chunk:
                    try:
                        if c.read_response().body != SMALL:
                            errors.append("wrong body")
                    except Exception as e:  # noqa: BLE001 -- collected and reported below
                        errors.append(repr(e))

            threads = [threading.Thread(target=read, args=(conns[i::8],)) for i in range(8)]
            for t in threads:
                t.start()
            for t in threads:
                t.join()
            self.assertEqual(errors, [])
            # Every one of them is still open for a second request.
            for c in conns:
                c.send(GET % "/")
            for c in conns:
                self.assertEqual(c.read_response().status, 200)
        finally:
            for c in conns:
                c.close()


class DescriptorLimitTest(unittest.TestCase):
    """Running out of descriptors stalls accepting, it does not end it; the connection limit
    derived from the descriptor limit answers 503 before that happens."""

    def setUp(self):
        self.root = varnproc.make_app(varnproc.HOME)
        # The test itself holds a thousand sockets.
        soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
        resource.setrlimit(resource.RLIMIT_NOFILE, (min(hard, max(soft, 4096)), hard))

    def tearDown(self):
        varnproc.cleanup(self.root)

    # Under UndefinedBehaviorSanitizer the error codes that running out of descriptors makes
    # fail its type check on Boost's error categories (error_code.hpp, "invalid vptr"), which
    # ends the server; not yet traced further, so this runs in the plain and TSan builds only.
    @unittest.skipIf(os.environ.get("VARN_SANITIZE") == "ON",
                     "UBSan's vptr check on Boost's error categories")
    def test_accepting_survives_emfile(self):
        # With no connection limit, a descriptor limit a little above what two loops and the
        # acceptor hold runs out at once.
        env = {"VARN_THREADS": "2", "VARN_MAX_CONNS": "0"}
        with varnproc.Varn(self.root, nofile=30, env=env) as v:
            # Several times over: the server runs out of descriptors (the connections beyond
            # the limit wait in the listen queue), then they come back.
            for round_ in range(5):
                held = [socket.create_connection(("127.0.0.1", v.port)) for _ in range(120)]
                try:
                    time.sleep(0.2)
                    self.assertIsNone(v.proc.poll(), "round %d" % round_)
                finally:
                    for s in held:
                        s.close()
                self.assertServesSoon(v.port)
        self.assertEqual(v.err, "")
        # Said once, not once per round or per attempt.
        self.assertEqual(v.out.count("cannot accept connections: accept tcp :%d: too many open files" % v.port), 1, v.out)

    def test_connections_past_the_limit_get_503(self):
        with varnproc.Varn(self.root, nofile=256, env={"VARN_THREADS": "2"}) as v:
            for round_ in range(2):
                conns = [socket.create_connection(("127.0.0.1", v.port)) for _ in range(1000)]
                try:
                    time.sleep(0.5)
                    statuses = []
                    for s in conns:
                        s.setblocking(False)
                        try:
                            early = s.recv(4096)  # a refused one has its answer already
                        except BlockingIOError:
                            early = None
                        s.setblocking(True)
                        s.settimeout(10)
                        if early is None:
                            s.sendall((GET % "/").encode())
                            early = s.recv(4096)
                        statuses.append(int(early.split(b" ", 2)[1]))
                    served, refused = statuses.count(200), statuses.count(503)
                    self.assertEqual(served + refused, len(conns), set(statuses))
                    # Most of the 256 descriptors serve; the reserve is kept for files.
                    self.assertGreater(served, 100, "round %d" % round_)
                    self.assertLess(served, 256, "round %d" % round_)
                finally:
                    for s in conns:
                        s.close()
                self.assertServesSoon(v.port)
        self.assertEqual(v.err, "")
        lines = [l for l in v.out.splitlines() if "refused with 503" in l]
        self.assertEqual(len(lines), 1, v.out)  # one line a minute, however many were refused
        self.assertIn("VARN_MAX_CONNS=", lines[0])

    def assertServesSoon(self, port):
        """New connections are served again once descriptors are free (and the connections
        that held them have closed: until then a new one may still get 503)."""
        deadline = time.time() + 10
        while True:
            try:
                with varnproc.Conn(port, timeout=2) as c:
                    c.send(GET % "/")
                    status = c.read_response().status
                if status == 200 or time.time() > deadline:
                    self.assertEqual(status, 200)
                    return
            except (OSError, EOFError):
                if time.time() > deadline:
                    raise
            time.sleep(0.1)


if __name__ == "__main__":
    unittest.main()
