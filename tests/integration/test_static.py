"""Static files under /app/pub/ over real HTTP: types, validators, conditional and range requests,
index pages, listings, redirects, and paths that try to leave app/pub."""
import email.utils
import os
import re
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import varnproc  # noqa: E402

DATA = b"0123456789abcdefghij"
FILES = {
    "secret.txt": b"SECRET outside app/pub\n",
    "app/pub/data.txt": DATA,
    "app/pub/page.html": b"<p>page</p>",
    "app/pub/script.mjs": b"export {}",
    "app/pub/blob": b"\x00\x01\x02binary",
    "app/pub/doc": b"<!DOCTYPE html><title>sniffed</title>",
    "app/pub/img/a b&c.png": b"\x89PNG\r\n\x1a\n",
    "app/pub/img/<b>.txt": b"x",
    "app/pub/site/index.html": b"<!DOCTYPE html><title>site</title>",
}


class StaticFiles(varnproc.ServerCase):
    FILES = FILES

    @classmethod
    def prepare(cls, root):
        pub = os.path.join(root, "app/pub")
        os.symlink("data.txt", os.path.join(pub, "inside-link.txt"))
        os.symlink("../../secret.txt", os.path.join(pub, "outside-link.txt"))
        os.symlink(os.path.join(root, "secret.txt"), os.path.join(pub, "absolute-link.txt"))
        os.symlink("../..", os.path.join(pub, "up"))

    def get(self, target, headers=(), method="GET"):
        return varnproc.ask(self.port, method, target, headers)

    def test_files_and_types(self):
        cases = [
            ("/app/pub/data.txt", "text/plain; charset=utf-8", DATA),
            ("/app/pub/page.html", "text/html; charset=utf-8", b"<p>page</p>"),
            ("/app/pub/script.mjs", "text/javascript; charset=utf-8", b"export {}"),
            ("/app/pub/blob", "application/octet-stream", b"\x00\x01\x02binary"),
            ("/app/pub/doc", "text/html; charset=utf-8", b"<!DOCTYPE html><title>sniffed</title>"),
            ("/app/pub/img/a%20b&c.png", "image/png", b"\x89PNG\r\n\x1a\n"),
            ("/app/pub/inside-link.txt", "text/plain; charset=utf-8", DATA),
            ("/app/pub/site/", "text/html; charset=utf-8", b"<!DOCTYPE html><title>site</title>"),
            ("/app/pub/data.txt?v=3", "text/plain; charset=utf-8", DATA),
        ]
        mtime = int(os.stat(os.path.join(self.root, "app/pub/data.txt")).st_mtime)
        for target, ctype, body in cases:
            with self.subTest(target=target):
                r = self.get(target)
                self.assertEqual(r.status, 200)
                self.assertEqual(r.header("Content-Type"), ctype)
                self.assertEqual(r.body, body)
                self.assertEqual(r.header("Accept-Ranges"), "bytes")
                self.assertIsNone(r.header("Set-Cookie"))
        r = self.get("/app/pub/data.txt")
        self.assertEqual(email.utils.parsedate_to_datetime(r.header("Last-Modified")).timestamp(), mtime)
        h = self.get("/app/pub/data.txt", method="HEAD")
        self.assertEqual((h.status, h.header("Content-Length")), (200, str(len(DATA))))

    def test_conditional(self):
        first = self.get("/app/pub/data.txt")
        etag, modified = first.header("ETag"), first.header("Last-Modified")
        self.assertTrue(etag.startswith('"') and etag.endswith('"'), etag)
        cases = [
            ([("If-None-Match", etag)], 304),
            ([("If-None-Match", '"other", ' + etag)], 304),
            ([("If-None-Match", '"other"')], 200),
            ([("If-Modified-Since", modified)], 304),
            ([("If-Modified-Since", "Thu, 01 Jan 1970 00:00:00 GMT")], 200),
            ([("If-Modified-Since", "not a date")], 200),
            ([("If-None-Match", '"other"'), ("If-Modified-Since", modified)], 200),
            ([("If-Match", etag)], 200),
            ([("If-Match", '"other"')], 412),
            ([("If-Unmodified-Since", "Thu, 01 Jan 1970 00:00:00 GMT")], 412),
            ([("If-Unmodified-Since", modified)], 200),
        ]
        for headers, status in cases:
            with self.subTest(headers=headers):
                r = self.get("/app/pub/data.txt", headers)
                self.assertEqual(r.status, status)
                if status == 304:
                    self.assertEqual(r.body, b"")
                    self.assertEqual(r.header("ETag"), etag)
                if status == 200:
                    self.assertEqual(r.body, DATA)

    def test_ranges(self):
        etag = self.get("/app/pub/data.txt").header("ETag")
        cases = [
            ("bytes=0-4", [], 206, b"01234", "bytes 0-4/20"),
            ("bytes=15-", [], 206, b"fghij", "bytes 15-19/20"),
            ("bytes=-3", [], 206, b"hij", "bytes 17-19/20"),
            ("bytes=18-1000", [], 206, b"ij", "bytes 18-19/20"),
            ("bytes=20-", [], 416, None, "bytes */20"),
            ("bytes=5-2", [], 416, None, "bytes */20"),
            ("bytes=a-b", [], 416, None, "bytes */20"),
            ("lines=1-2", [], 200, DATA, None),
            ("bytes=0-0", [("If-Range", etag)], 206, b"0", "bytes 0-0/20"),
            ("bytes=0-0", [("If-Range", '"stale"')], 200, DATA, None),
            ("bytes=0-0", [("If-Range", "Thu, 01 Jan 1970 00:00:00 GMT")], 200, DATA, None),
        ]
        for range_spec, extra, status, body, content_range in cases:
            with self.subTest(range=range_spec, extra=extra):
                r = self.get("/app/pub/data.txt", [("Range", range_spec)] + extra)
                self.assertEqual(r.status, status)
                self.assertEqual(r.header("Content-Range"), content_range)
                if body is not None:
                    self.assertEqual(r.body, body)

    def test_multiple_ranges(self):
        r = self.get("/app/pub/data.txt", [("Range", "bytes=0-1, 10-12,-1")])
        self.assertEqual(r.status, 206)
        m = re.fullmatch(r"multipart/byteranges; boundary=(\S+)", r.header("Content-Type"))
        self.assertIsNotNone(m, r.header("Content-Type"))
        boundary = m.group(1).encode()
        parts = r.body.split(b"--" + boundary)
        self.assertEqual(parts[0], b"")
        self.assertEqual(parts[-1], b"--\r\n")
        got = []
        for part in parts[1:-1]:
            head, body = part.split(b"\r\n\r\n", 1)
            self.assertTrue(body.endswith(b"\r\n"))
            fields = dict(l.split(": ", 1) for l in head.decode().strip().split("\r\n"))
            self.assertEqual(fields["Content-Type"], "text/plain; charset=utf-8")
            got.append((fields["Content-Range"], body[:-2]))
        self.assertEqual(got, [("bytes 0-1/20", b"01"), ("bytes 10-12/20", b"abc"), ("bytes 19-19/20", b"j")])

    def test_directories(self):
        r = self.get("/app/pub/img/")
        self.assertEqual(r.status, 200)
        self.assertEqual(r.header("Content-Type"), "text/html; charset=utf-8")
        self.assertIn(b'<a href="%3Cb%3E.txt">&lt;b&gt;.txt</a>', r.body)
        self.assertIn(b'<a href="a%20b%26c.png">a b&amp;c.png</a>', r.body)
        self.assertNotIn(b"<b>", r.body)
        top = self.get("/app/pub/")
        for entry in (b'<a href="css/">css/</a>', b'<a href="img/">img/</a>', b'<a href="site/">site/</a>',
                      b'<a href="data.txt">data.txt</a>'):
            self.assertIn(entry, top.body)
        cases = [
            ("/app/pub/img", "./img/"),
            ("/app/pub/img?x=1", "./img/?x=1"),
            ("/app/pub/site/index.html", "./"),
            ("/app/pub/index.html", "./"),
        ]
        for target, location in cases:
            with self.subTest(target=target):
                r = self.get(target)
                self.assertEqual(r.status, 301)
                self.assertEqual(r.header("Location"), location)
        for target in ("/app/pub/missing", "/app/pub/img/missing.png", "/app/pub/data.txt/"):
            with self.subTest(target=target):
                r = self.get(target)
                self.assertEqual((r.status, r.body), (404, b"404 page not found\n"))

    def test_nothing_outside_app_pub(self):
        cases = [
            # target, status: 301 for the raw forms the router cleans, 400 for encoded ones
            ("/app/pub/../../secret.txt", 301),
            ("/app/pub/../secret.txt", 301),
            ("/app/pub/%2e%2e/%2e%2e/secret.txt", 400),
            ("/app/pub/%2E%2E%2F%2E%2E%2Fsecret.txt", 400),
            ("/app/pub/..%2f..%2fsecret.txt", 400),
            ("/app/pub/%2fsecret.txt", 400),
            ("/app/pub/data.txt%00.png", 400),
            ("/app/pub/outside-link.txt", 404),
            ("/app/pub/absolute-link.txt", 404),
            ("/app/pub/up/secret.txt", 404),
            ("/app/pub/up/", 404),
        ]
        for target, status in cases:
            with self.subTest(target=target):
                r = self.get(target)
                self.assertEqual(r.status, status)
                self.assertNotIn(b"SECRET", r.body)
                if status == 301:
                    # The cleaned path leaves the static route: nothing is served from outside.
                    follow = self.get(r.header("Location"))
                    self.assertNotIn(b"SECRET", follow.body)
                    self.assertNotEqual(follow.status, 200)
        raw = self.varn.raw(b"GET /app/pub/../../secret.txt HTTP/1.0\r\n\r\n")
        self.assertNotIn(b"SECRET", raw)


if __name__ == "__main__":
    unittest.main()
