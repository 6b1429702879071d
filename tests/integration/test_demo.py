"""The demo application and the steps of docs/tutorial.md, over HTTP: sign-in and sign-out,
role-limited pages, the JSON endpoints, the notes with POST-redirect-GET and uploads, the demo's
own error pages, the refusal of cross-site posts."""
import http.client
import json
import os
import re
import unittest
import urllib.parse

import varnproc

TOKEN = re.compile(r"VarnToken=([A-Za-z0-9_.-]+); Path=/; ")
ERROR = b"Unknown name or wrong password."


class Client:
    """Requests to one server, keeping the token cookie as a browser would."""

    def __init__(self, port):
        self.port = port
        self.token = None

    def request(self, method, target, body=None, headers=None, form=None):
        h = {"Host": "127.0.0.1:%d" % self.port}
        if form is not None:
            body = urllib.parse.urlencode(form).encode()
            h["Content-Type"] = "application/x-www-form-urlencoded"
        if self.token:
            h["Cookie"] = "VarnToken=" + self.token
        h.update(headers or {})
        c = http.client.HTTPConnection("127.0.0.1", self.port, timeout=10)
        try:
            c.request(method, target, body=body, headers=h)
            r = c.getresponse()
            r.body = r.read()
        finally:
            c.close()
        cookies = [v for k, v in r.getheaders() if k.lower() == "set-cookie"]
        tokens = [m.group(1) for m in map(TOKEN.match, cookies) if m]
        r.tokens = tokens
        if tokens:
            self.token = tokens[-1]
        return r

    def session(self):
        r = self.request("GET", "/api/session")
        assert r.getheader("Content-Type") == "application/json; charset=utf-8"
        return json.loads(r.body)

    def sign_in(self, name, password):
        return self.request("POST", "/signin", form={"name": name, "password": password})


class Demo(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.varn = varnproc.Varn(varnproc.REPO).__enter__()

    @classmethod
    def tearDownClass(cls):
        cls.varn.__exit__(None, None, None)

    def client(self):
        return Client(self.varn.port)

    def test_sign_in_roles_and_sign_out(self):
        c = self.client()
        self.assertEqual(c.request("GET", "/signin").status, 200)
        self.assertEqual(c.session(), {"User_id": 0, "User_name": "Guest", "Roles": ["Guest", "Everyone"]})
        # An unknown name and a wrong password get the same answer, and no sign-in.
        for name, password in [("nobody", "ann-demo-pass"), ("ann", "wrong"), ("ann", "")]:
            with self.subTest(name=name, password=password):
                r = c.sign_in(name, password)
                self.assertEqual(r.status, 200)
                self.assertIn(ERROR, r.body)
                self.assertEqual(c.session()["User_name"], "Guest")
        r = c.sign_in("ann", "ann-demo-pass")
        self.assertEqual((r.status, r.getheader("Location")), (303, "/"))
        self.assertEqual(len(r.tokens), 1)  # the middleware's guest token gave way
        self.assertEqual(c.session(), {"User_id": 1, "User_name": "ann", "Roles": ["Member", "Everyone"]})
        self.assertEqual(c.request("GET", "/members").status, 200)
        refused = c.request("GET", "/admin")
        self.assertEqual(refused.status, 403)
        self.assertRegex(refused.body, rb"<h1[^>]*>No Access</h1>")
        self.assertIn(b"Signed in as ann", refused.body)

        root = self.client()
        self.assertEqual(root.sign_in("root", "root-demo-pass").status, 303)
        self.assertEqual(root.request("GET", "/admin").status, 200)

        r = c.request("POST", "/signout")
        self.assertEqual((r.status, r.getheader("Location"), len(r.tokens)), (303, "/", 1))
        self.assertEqual(c.session()["User_name"], "Guest")
        self.assertEqual(c.request("GET", "/members").status, 403)

    def test_cross_site_posts_are_refused(self):
        c = self.client()
        own = "http://127.0.0.1:%d" % self.varn.port
        cases = [
            ({"Origin": "http://evil.test"}, 403),
            ({"Referer": "http://evil.test/form.html"}, 403),
            ({"Origin": "null"}, 403),
            ({"Origin": own}, 303),
            ({"Referer": own + "/signin"}, 303),
        ]
        for headers, status in cases:
            with self.subTest(headers=headers):
                r = c.request("POST", "/signin", headers=headers,
                              form={"name": "ann", "password": "ann-demo-pass"})
                self.assertEqual(r.status, status, r.body[:200])

    def test_tutorial_steps(self):
        c = self.client()
        # A route with a path value; an unknown note is the demo's 404 page.
        missing = c.request("GET", "/notes/999")
        self.assertEqual(missing.status, 404)
        self.assertIn(b'id="not-found"', missing.body)
        # A form with POST-redirect-GET.
        r = c.request("POST", "/notes", form={"text": "buy <milk> & \"eggs\""})
        self.assertEqual((r.status, r.getheader("Location")), (303, "/notes"))
        listing = c.request("GET", "/notes").body.decode()
        ids = re.findall(r'href="/notes/(\d+)"[^>]*>buy &lt;milk&gt; &amp; &#34;eggs&#34;<', listing)
        self.assertEqual(len(ids), 1, listing)
        note = c.request("GET", "/notes/" + ids[0])
        self.assertEqual(note.status, 200)
        self.assertIn(b"buy &lt;milk&gt; &amp; &#34;eggs&#34;", note.body)
        # A JSON endpoint.
        api = c.request("GET", "/api/notes")
        self.assertEqual(api.getheader("Content-Type"), "application/json; charset=utf-8")
        self.assertIn('buy <milk> & "eggs"', json.loads(api.body)["notes"])
        # A route limited to a role: ann may not clear the notes, root may.
        self.assertEqual(c.sign_in("ann", "ann-demo-pass").status, 303)
        self.assertEqual(c.request("POST", "/notes/clear").status, 403)
        root = self.client()
        root.sign_in("root", "root-demo-pass")
        self.assertEqual(root.request("POST", "/notes/clear").status, 303)
        self.assertEqual(json.loads(c.request("GET", "/api/notes").body), {"notes": []})

    def test_upload_round_trips_its_bytes(self):
        data = bytes(range(256)) * 8 + b"\r\n--x\r\n\x00"
        boundary = "----varnboundary"
        body = (("--%s\r\nContent-Disposition: form-data; name=\"file\"; filename=\"b.bin\"\r\n"
                 "Content-Type: application/octet-stream\r\n\r\n" % boundary).encode() + data +
                ("\r\n--%s--\r\n" % boundary).encode())
        r = self.client().request("POST", "/notes/upload", body=body, headers={
            "Content-Type": "multipart/form-data; boundary=" + boundary})
        self.assertEqual(r.status, 200)
        self.assertEqual(r.body, data)

    def test_error_pages_keep_the_routers_answers(self):
        c = self.client()
        cases = [
            ("GET", "/no/such/page", 404, b'id="not-found"'),
            ("GET", "/app/pub/no-such-file.css", 404, b'id="not-found"'),
            ("PUT", "/signin", 405, b""),
            ("GET", "/app/pub", 301, b"/app/pub/"),
        ]
        for method, target, status, part in cases:
            with self.subTest(method=method, target=target):
                r = c.request(method, target)
                self.assertEqual(r.status, status)
                self.assertIn(part, r.body)
        self.assertEqual(c.request("PUT", "/signin").getheader("Allow"), "GET, HEAD, POST")
        self.assertEqual(c.request("GET", "/app/pub").getheader("Location"), "/app/pub/")


# A tutorial code block starts with a line naming its file ("// app/x.cpp", "<!-- app/x.tpl -->")
# and is part of that file word for word, so that every step shown is the code that runs.
FILE_LINE = re.compile(r"^(?://|<!--) (app/\S+)(?: -->)?$")


class TutorialText(unittest.TestCase):
    def test_code_blocks_are_the_files(self):
        with open(os.path.join(varnproc.REPO, "docs/tutorial.md")) as f:
            text = f.read()
        blocks = re.findall(r"```[a-z]*\n(.*?)```", text, re.S)
        checked = 0
        for block in blocks:
            first, _, rest = block.partition("\n")
            m = FILE_LINE.match(first)
            if not m:
                continue
            with open(os.path.join(varnproc.REPO, m.group(1))) as f:
                source = f.read()
            for piece in rest.split("\n// ...\n"):
                with self.subTest(file=m.group(1), piece=piece[:60]):
                    self.assertIn(piece.strip("\n"), source)
            checked += 1
        self.assertGreaterEqual(checked, 6)


if __name__ == "__main__":
    unittest.main()
