"""The router, Req, Res and the middleware chain over real HTTP: the fixture server's route table
and middleware, and the demo application's own home and static routes."""
import email.utils
import os
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import varnproc  # noqa: E402


def ask(port, method, target, headers=(), host="localhost:3000"):
    return varnproc.ask(port, method, target, headers, host)


def fields(resp):
    return dict(line.split("=", 1) for line in resp.body.decode().splitlines())


class FixtureRoutes(varnproc.ServerCase):
    BINARY = varnproc.ROUTER_FIXTURE

    def test_req_fields(self):
        cases = [
            # method, target, Host, AppURL, ParentPath, Pattern
            ("GET", "/", "localhost:3000", "/localhost:3000", "", "/{$}"),
            ("GET", "/?a=b", "localhost:3000", "/localhost:3000", "", "/{$}"),
            ("POST", "/", "example.test", "/example.test", "", "/{$}"),
            ("GET", "/items/42?x=1", "h:1", "/h:1", "/items", "GET /items/{id}"),
            ("GET", "/files/a//b/c", "h", "/h", "/files/a/b", "/files/{path...}"),
        ]
        for method, target, host, app_url, parent, pattern in cases:
            with self.subTest(target=target):
                r = ask(self.port, method, target, host=host)
                if "//" in target:
                    # Repeated slashes are cleaned by a redirect first.
                    self.assertEqual(r.status, 301)
                    self.assertEqual(r.header("Location"), "/files/a/b/c")
                    continue
                self.assertEqual(r.status, 200)
                f = fields(r)
                self.assertEqual(f["AppURL"], app_url)
                self.assertEqual(f["Path"], target)
                self.assertEqual(f["ParentPath"], parent)
                self.assertEqual(f["Pattern"], pattern)
                self.assertEqual(f["CtxAtStart"], "0")
                self.assertEqual(r.header("Content-Type"), "text/plain; charset=utf-8")

    def test_route_table(self):
        cases = [
            # method, target, status, Pattern (routed) or a header check
            ("GET", "/items/7", 200, "GET /items/{id}", {"id": "7"}),
            ("HEAD", "/items/7", 200, None, {}),
            ("POST", "/items/7", 200, "POST /items/{id}", {"id": "7"}),
            ("GET", "/files/raw", 200, "/files/raw", {}),
            ("GET", "/files/x/y%20z", 200, "/files/{path...}", {"path": "x/y z"}),
            ("DELETE", "/files/", 200, "/files/{path...}", {}),
            ("GET", "/exact/", 200, "/exact/{$}", {}),
            ("GET", "/tree/leaf", 200, "/tree/leaf", {}),
            ("GET", "/tree/leaf/more", 200, "/tree/", {}),
            ("GET", "/tree/", 200, "/tree/", {}),
            ("GET", "/m", 200, "GET /m", {}),
            ("PUT", "/m", 200, "PUT /m", {}),
        ]
        for method, target, status, pattern, values in cases:
            with self.subTest(method=method, target=target):
                r = ask(self.port, method, target)
                self.assertEqual(r.status, status)
                if pattern is None:
                    self.assertEqual(r.body, b"")
                    self.assertEqual(r.header("Content-Type"), "text/plain; charset=utf-8")
                    continue
                f = fields(r)
                self.assertEqual(f["Pattern"], pattern)
                for k, v in values.items():
                    self.assertEqual(f[k], v)

    def test_router_answers(self):
        cases = [
            # method, target, status, body, {header: value}
            ("GET", "/nothing", 404, b"404 page not found\n",
             {"Content-Type": "text/plain; charset=utf-8", "X-Content-Type-Options": "nosniff"}),
            ("GET", "/exact/more", 404, b"404 page not found\n", {}),
            ("DELETE", "/m", 405, b"Method Not Allowed\n", {"Allow": "GET, HEAD, PUT"}),
            ("DELETE", "/items/1", 405, b"Method Not Allowed\n", {"Allow": "GET, HEAD, POST"}),
            ("POST", "/app/pub/x", 405, b"Method Not Allowed\n", {"Allow": "GET, HEAD"}),
            ("GET", "/app/pub", 301, b'<a href="/app/pub/">Moved Permanently</a>.\n',
             {"Location": "/app/pub/"}),
            ("GET", "/tree?q=1", 301, None, {"Location": "/tree/?q=1"}),
            ("GET", "/exact", 301, None, {"Location": "/exact/"}),
            ("GET", "/tree/./leaf", 301, None, {"Location": "/tree/leaf"}),
            ("GET", "/items/../m?x=%2F", 301, None, {"Location": "/m?x=%2F"}),
            ("GET", "//tree//leaf", 301, None, {"Location": "/tree/leaf"}),
            ("POST", "/tree/../m", 301, b"", {"Location": "/m"}),
            ("GET", "/items/%zz", 400, None, {}),
        ]
        for method, target, status, body, headers in cases:
            with self.subTest(method=method, target=target):
                r = ask(self.port, method, target)
                self.assertEqual(r.status, status)
                if body is not None:
                    self.assertEqual(r.body, body)
                for k, v in headers.items():
                    self.assertEqual(r.header(k), v)

    def test_middleware_order_and_early_stop(self):
        cases = [
            ("/", None, "first;second;"),
            ("/?stop=first", b"stopped by first\n", None),
            ("/?stop=second", b"stopped by second\n", None),
        ]
        for target, body, trace in cases:
            with self.subTest(target=target):
                r = ask(self.port, "GET", target)
                self.assertEqual(r.status, 200)
                if body is not None:
                    self.assertEqual(r.body, body)  # nothing of the handler follows
                else:
                    self.assertEqual(fields(r)["trace"], trace)

    def test_response_cookies(self):
        before = time.time()
        r = ask(self.port, "GET", "/cookie/set")
        after = time.time()
        self.assertEqual(r.status, 200)
        self.assertEqual(r.header("Content-Type"), "text/html; charset=utf-8")
        lines = [v for k, v in r.headers if k.lower() == "set-cookie"]
        self.assertEqual(len(lines), 3, lines)
        suffix = "; HttpOnly; Secure; SameSite=Strict"
        values = []
        for line in lines:
            self.assertTrue(line.endswith(suffix), line)
            head, expires = line[: -len(suffix)].rsplit("; Expires=", 1)
            when = email.utils.parsedate_to_datetime(expires).timestamp()
            self.assertRegex(expires, r"^[A-Z][a-z]{2}, \d{2} [A-Z][a-z]{2} \d{4} \d{2}:\d{2}:\d{2} GMT$")
            self.assertGreaterEqual(when, int(before) + 365 * 86400)
            self.assertLessEqual(when, after + 365 * 86400)
            self.assertTrue(head.endswith("; Path=/"), head)
            values.append(head[: -len("; Path=/")])
        self.assertEqual(values, ["a=1", 'b="x,y z"', "c=injectedbytes"])

    def test_request_cookies(self):
        cases = [
            ([("Cookie", "VarnToken=abc")], b"value: abc"),
            ([("Cookie", "x=1; VarnToken=first"), ("Cookie", "VarnToken=second")], b"value: first"),
            ([("Cookie", 'VarnToken="quoted"')], b"value: quoted"),
            ([("Cookie", "VarnToken=bad\\value; VarnToken=good")], b"value: good"),
            ([("Cookie", "varntoken=other")], b'error: cookie "VarnToken" is not present'),
            ([], b'error: cookie "VarnToken" is not present'),
        ]
        for headers, body in cases:
            with self.subTest(headers=headers):
                r = ask(self.port, "GET", "/cookie/get", headers)
                self.assertEqual(r.status, 200)
                self.assertEqual(r.body, body)

    def test_header_guard(self):
        """CR, LF and NUL in a value a handler sets become blanks, and a name that is not a token
        is dropped: on the wire, no value starts a header or a body of its own."""
        cases = [
            # name, value (both percent-encoded in the query), the line sent, or None for none
            ("X-Probe", "a%0D%0AInjected:%201", b"X-Probe: a  Injected: 1"),
            ("X-Probe", "a%0AInjected:%201", b"X-Probe: a Injected: 1"),
            ("X-Probe", "a%0Db%00c", b"X-Probe: a b c"),
            ("X-Probe", "%0D%0A%0D%0A<p>body", b"X-Probe:     <p>body"),
            ("X-Probe%0D%0AInjected", "1", None),
            ("X-Probe%00", "1", None),
            ("X-Probe:", "1", None),
            ("X%20Probe", "1", None),
            ("", "1", None),
        ]
        for add in ("", "&add=1"):
            for name, value, line in cases:
                with self.subTest(name=name, value=value, add=add):
                    target = "/header?name=%s&value=%s%s" % (name, value, add)
                    raw = self.varn.raw("GET %s HTTP/1.1\r\nHost: t\r\nConnection: close\r\n\r\n"
                                        % target)
                    head, _, body = raw.partition(b"\r\n\r\n")
                    self.assertTrue(head.startswith(b"HTTP/1.1 200 OK\r\n"), raw)
                    self.assertEqual(body, b"ok\n")
                    lines = head.split(b"\r\n")[1:]
                    for l in lines:
                        self.assertRegex(l, rb"^[!#$%&'*+.^_`|~0-9A-Za-z-]+: [^\r\n\0]*$")
                    self.assertFalse(any(l.lower().startswith(b"injected") for l in lines), head)
                    probes = [l for l in lines if l.lower().startswith(b"x-probe")]
                    self.assertEqual(probes, [line] if line else [], head)

    def test_redirect_and_status(self):
        cases = [
            ("GET", "/redirect/a/b?c", "/redirect/a/c", True),
            ("GET", "/redirect/a/b?../x", "/redirect/x", True),
            ("GET", "/redirect/a?/abs", "/abs", True),
            ("POST", "/redirect/a?http://example.test/", "http://example.test/", False),
        ]
        for method, target, location, body in cases:
            with self.subTest(target=target):
                r = ask(self.port, method, target)
                self.assertEqual(r.status, 307)
                self.assertEqual(r.header("Location"), location)
                if body:
                    self.assertEqual(r.body, ('<a href="%s">Temporary Redirect</a>.\n' % location).encode())
                else:
                    self.assertEqual(r.body, b"")
        r = ask(self.port, "GET", "/refuse")
        self.assertEqual((r.status, r.body), (403, b"No Access"))
        self.assertEqual(r.header("Content-Type"), "text/plain; charset=utf-8")


class ThrowingHandlers(unittest.TestCase):
    """A handler that throws: 500 and one console line, on a server of its own."""

    def test_answer_and_console_line(self):
        root = varnproc.make_app({})
        try:
            v = varnproc.Varn(root, binary=varnproc.ROUTER_FIXTURE).__enter__()
            with varnproc.Conn(v.port) as c:
                c.send("GET /throw/early HTTP/1.1\r\nHost: t\r\n\r\n")
                r = c.read_response()
                self.assertEqual((r.status, r.body), (500, b"500 Internal Server Error\n"))
                # Nothing had been written: the connection stays usable.
                c.send("GET /cookie/get HTTP/1.1\r\nHost: t\r\n\r\n")
                self.assertEqual(c.read_response().status, 200)
            with varnproc.Conn(v.port) as c:
                c.send("GET /throw/late HTTP/1.1\r\nHost: t\r\n\r\n")
                r = c.read_response()
                # What the handler wrote goes out, then the connection ends.
                self.assertEqual((r.status, r.body), (200, b"half a page"))
                self.assertTrue(c.closed_by_server())
            v.__exit__(None, None, None)
            lines = [l for l in v.out.splitlines() if l.startswith("500 ")]
            self.assertEqual(lines, ['500 GET /throw/early (route "GET /throw/{when}"): fixture fault',
                                     '500 GET /throw/late (route "GET /throw/{when}"): fixture fault'])
        finally:
            varnproc.cleanup(root)


class RefusedPatterns(unittest.TestCase):
    """A duplicate or conflicting pattern ends start-up through the fatal logger."""

    def test_start_up_ends(self):
        root = varnproc.make_app({})
        cases = [
            ("/tree/", 'pattern "/tree/" duplicates the registered pattern "/tree/"'),
            ("GET /items/{other}",
             'pattern "GET /items/{other}" duplicates the registered pattern "GET /items/{id}"'),
            ("GET /{x}/7", 'pattern "GET /{x}/7" conflicts with the registered pattern "GET /items/{id}": '
             'both match some requests, such as "GET /items/7", and neither is more specific'),
            ("/a{b}", 'invalid pattern "/a{b}": a wildcard must be a whole segment'),
        ]
        try:
            for pattern, message in cases:
                with self.subTest(pattern=pattern):
                    code, out, err = varnproc.run([str(varnproc.free_port())], root,
                                                  env={"VARN_FIXTURE_EXTRA_ROUTE": pattern},
                                                  binary=varnproc.ROUTER_FIXTURE)
                    self.assertEqual(code, 1)
                    self.assertEqual(out, "")  # before the server, so no "Server Running"
                    self.assertRegex(err, r"^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} ")
                    self.assertEqual(err[20:], message + "\n")
        finally:
            varnproc.cleanup(root)


class DemoRoutes(varnproc.ServerCase):
    """The executable itself: the home route "/{$}" and the static route."""
    FILES = dict(varnproc.HOME, **{"app/pub/css/app.gen.css": "body{}"})

    def test_table(self):
        cases = [
            ("GET", "/", 200, "text/html; charset=utf-8"),
            ("GET", "/?a=b", 200, "text/html; charset=utf-8"),
            ("POST", "/", 200, "text/html; charset=utf-8"),
            ("GET", "/app/pub/css/app.gen.css", 200, "text/css; charset=utf-8"),
            ("GET", "/other", 404, "text/plain; charset=utf-8"),
            ("POST", "/app/pub/x", 405, "text/plain; charset=utf-8"),
            ("GET", "/app/pub", 301, "text/html; charset=utf-8"),
        ]
        for method, target, status, ctype in cases:
            with self.subTest(method=method, target=target):
                r = ask(self.port, method, target)
                self.assertEqual(r.status, status)
                self.assertEqual(r.header("Content-Type"), ctype)
                if target.startswith("/app/pub/"):
                    self.assertIsNone(r.header("Set-Cookie"))
        # The generator rewrote the style sheet at start-up; the route serves it as it is on disk.
        with open(os.path.join(self.root, "app/pub/css/app.gen.css"), "rb") as f:
            self.assertEqual(ask(self.port, "GET", "/app/pub/css/app.gen.css").body, f.read())


if __name__ == "__main__":
    unittest.main()
