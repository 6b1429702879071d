"""Request bodies, queries and forms over real HTTP: what handlers read through Req, the table of
malformed bodies with the status each one is answered with, and the body limit."""
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import varnproc  # noqa: E402

URLENC = "application/x-www-form-urlencoded"
MULTI = "multipart/form-data; boundary=XyZ"


def post(port, target, ctype, body, extra=()):
    """One POST with a Content-Length body; returns the response."""
    body = body if isinstance(body, bytes) else body.encode()
    head = ["POST %s HTTP/1.1" % target, "Host: t", "Content-Length: %d" % len(body)]
    if ctype is not None:
        head.append("Content-Type: " + ctype)
    head += ["%s: %s" % h for h in extra]
    with varnproc.Conn(port) as c:
        c.send("\r\n".join(head).encode() + b"\r\n\r\n" + body)
        return c.read_response()


def part(headers, content):
    content = content if isinstance(content, bytes) else content.encode()
    return b"--XyZ\r\n" + headers.encode() + b"\r\n\r\n" + content + b"\r\n"


def field(name, value):
    return part('Content-Disposition: form-data; name="%s"' % name, value)


class Forms(varnproc.ServerCase):
    BINARY = varnproc.ROUTER_FIXTURE

    def test_handlers_read_the_request(self):
        r = post(self.port, "/read?q=a+b&q=%C3%A9&other=1", "text/plain", "12345",
                 extra=[("X-PROBE", "probe value")])
        self.assertEqual(r.status, 200)
        lines = r.body.decode().splitlines()
        self.assertEqual(lines[:3], ["Method=POST", "Header=probe value", lines[2]])
        self.assertRegex(lines[2], r"^Remote=127\.0\.0\.1:\d+$")
        self.assertEqual(lines[3:], ["Body=5", "q=a b", "q=\u00e9"])

    def test_forms_are_read(self):
        data = bytes(range(256)) * 40 + b"\r\n-XyZ" + b"\r\n--Xy"  # every byte, near misses
        multipart = (b"ignored preamble\r\n" + field("a", "1") + field("a", "two\r\nlines") +
                     part('Content-Disposition: form-data; name="file"; filename="d\\"x.bin"\r\n'
                          "Content-Type: application/octet-stream", data) +
                     part('Content-Disposition: form-data; name="file"; filename=""', b"") +
                     b"--XyZ--\r\n")
        cases = [
            (URLENC, "a=1&b=x+y%26z&a=%E2%82%AC&&name", "a=1\na=\u20ac\nb=x y&z\nname=\n"),
            (URLENC + "; charset=UTF-8", "b=%2B", "b=+\n"),
            (MULTI, multipart,
             "a=1\na=two\r\nlines\nfile=d\"x.bin;application/octet-stream;%d\nfile=;;0\n" % len(data)),
            ('multipart/form-data; boundary="XyZ"', field("b", "quoted boundary") + b"--XyZ--",
             "b=quoted boundary\n"),
            (None, "", "none\n"),
        ]
        for ctype, body, want in cases:
            with self.subTest(ctype=ctype, body=body[:30]):
                r = post(self.port, "/form", ctype, body)
                self.assertEqual(r.status, 200, r.body)
                self.assertEqual(r.body.decode(), want)

    def test_malformed_bodies(self):
        many_pairs = "&".join("f%d=1" % i for i in range(1001))
        many_parts = b"".join(field("f", "1") for _ in range(1001)) + b"--XyZ--"
        cases = [
            # route, Content-Type, body, status
            ("/form", URLENC, "a=%", 400),
            ("/form", URLENC, "a=1&b=%zz", 400),
            ("/form", URLENC, "%4=x", 400),
            ("/form", "multipart/form-data", field("a", "1") + b"--XyZ--", 400),
            ("/form", "multipart/form-data; boundary=", field("a", "1") + b"--XyZ--", 400),
            ("/form", "multipart/form-data; boundary=" + "b" * 71, "--" + "b" * 71 + "--", 400),
            ("/form", MULTI, "no delimiter here", 400),
            ("/form", MULTI, field("a", "1"), 400),                   # no close delimiter
            ("/form", MULTI, field("a", "1")[:-6], 400),              # truncated content
            ("/form", MULTI, b"--XyZ\r\nContent-Disposition: form-da", 400),  # truncated headers
            ("/form", MULTI, part("Content-Disposition: form-data", "1") + b"--XyZ--", 400),
            ("/form", MULTI, part("Content-Type: text/plain", "1") + b"--XyZ--", 400),
            ("/form", MULTI, field("a", "1") + b"--XyZjunk\r\n\r\n--XyZ--", 400),
            ("/json", "application/json", '{"a": [1, 2', 400),
            ("/json", "application/json", "", 400),
            ("/json", "application/json", "{'a': 1}", 400),
            ("/form", URLENC, many_pairs, 413),
            ("/form", MULTI, many_parts, 413),
            ("/form", "application/json", '{"a": 1}', 415),
            ("/form", "text/plain", "a=1", 415),
            ("/form", None, "a=1", 415),
            ("/read?q=%zz", None, "", 400),
        ]
        reasons = {400: "Bad Request", 413: "Content Too Large", 415: "Unsupported Media Type"}
        for route, ctype, body, status in cases:
            with self.subTest(route=route, ctype=ctype, body=body[:40]):
                r = post(self.port, route, ctype, body)
                self.assertEqual(r.status, status, r.body)
                self.assertTrue(r.body.decode().startswith("%d %s: " % (status, reasons[status])),
                                r.body)
                self.assertEqual(r.header("Content-Type"), "text/plain; charset=utf-8")

    def test_good_json_and_an_own_answer(self):
        r = post(self.port, "/json", "application/json", '{"a": 1, "b": [true, null]}')
        self.assertEqual((r.status, r.body), (200, b"keys=2\n"))
        r = post(self.port, "/form/own", URLENC, "a=%")
        self.assertEqual((r.status, r.body), (422, b"own answer: bad percent escape in form field 1\n"))

    def test_body_limit_default(self):
        limit = 1 << 20
        prefix = b"a="
        r = post(self.port, "/read", "text/plain", prefix + b"x" * (limit - len(prefix)))
        self.assertEqual(r.status, 200)
        self.assertIn(b"Body=%d\n" % limit, r.body)
        r = post(self.port, "/read", "text/plain", b"x" * (limit + 1))
        self.assertEqual(r.status, 413)


class BodyLimitSetting(varnproc.ServerCase):
    BINARY = varnproc.ROUTER_FIXTURE
    ENV = {"VARN_BODY_LIMIT": "1000"}

    def test_over_the_limit_is_413_before_any_handler(self):
        ok = post(self.port, "/read", "text/plain", b"x" * 1000)
        self.assertEqual(ok.status, 200)
        self.assertIn(b"Body=1000\n", ok.body)
        chunked_ok = b"".join(b"%x\r\n%s\r\n" % (len(c), c) for c in [b"y" * 600, b"y" * 400]) + b"0\r\n\r\n"
        chunked_over = b"".join(b"%x\r\n%s\r\n" % (len(c), c) for c in [b"y" * 600, b"y" * 401]) + b"0\r\n\r\n"
        for body, status, length in [(chunked_ok, 200, b"Body=1000\n"), (chunked_over, 413, None)]:
            with varnproc.Conn(self.port) as c:
                c.send(b"POST /read HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\n" + body)
                r = c.read_response()
                self.assertEqual(r.status, status)
                if length:
                    self.assertIn(length, r.body)
        over = post(self.port, "/form", URLENC, "a=" + "x" * 999)
        self.assertEqual(over.status, 413)
        self.assertNotIn(b"a=", over.body)  # the engine's answer, not the handler's
        # A client that waits for 100 Continue hears 413 at once and never sends the body.
        with varnproc.Conn(self.port) as c:
            c.send(b"POST /read HTTP/1.1\r\nHost: t\r\nExpect: 100-continue\r\n"
                   b"Content-Length: 5000\r\n\r\n")
            self.assertEqual(c.read_response().status, 413)

    def test_unusable_setting_ends_start_up(self):
        code, _, err = varnproc.run(["0"], self.root, env={"VARN_BODY_LIMIT": "1MiB"},
                                    binary=varnproc.ROUTER_FIXTURE)
        self.assertEqual(code, 1)
        self.assertIn("VARN_BODY_LIMIT", err)


if __name__ == "__main__":
    unittest.main()
