"""Sessions over HTTP: the token cookie of every routed response, verified here with the secret
the server was given, and what a visitor with a given token gets."""
import base64
import datetime
import email.utils
import hashlib
import hmac
import json
import os
import re
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import varnproc  # noqa: E402

SECRET = "integration-secret-0123456789"
HEADER = b'{"alg":"HS256","typ":"JWT"}'
# A zone 5:30 ahead of UTC, so that the token's local offset shows.
ZONE = "VRN-05:30"
COOKIE = re.compile(r"^VarnToken=([A-Za-z0-9_.-]+); Path=/; Expires=([^;]+ GMT); HttpOnly; "
                    r"Secure; SameSite=Strict$")
PAYLOAD = re.compile(r'^\{"User_id":(-?\d+),"User_name":("(?:[^"\\]|\\.)*"),"Roles":(null|\[[^]]*\]),'
                     r'"Expires":"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(?:\.\d{0,8}[1-9])?(?:Z|[+-]\d\d:\d\d))"\}$')


def b64url(data):
    return base64.urlsafe_b64encode(data).rstrip(b"=").decode()


def unb64url(text):
    return base64.urlsafe_b64decode(text + "=" * (-len(text) % 4))


def mint(payload, key=SECRET):
    signing_input = b64url(HEADER) + "." + b64url(payload.encode())
    sig = hmac.new(key.encode(), signing_input.encode(), hashlib.sha256).digest()
    return signing_input + "." + b64url(sig)


def rfc3339(dt):
    return dt.astimezone(datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ")


def parse_rfc3339(text):
    m = re.match(r"^(.{19})(?:\.(\d+))?(Z|([+-])(\d\d):(\d\d))$", text)
    base = datetime.datetime.strptime(m.group(1), "%Y-%m-%dT%H:%M:%S")
    offset = datetime.timedelta(0)
    if m.group(3) != "Z":
        offset = datetime.timedelta(hours=int(m.group(5)), minutes=int(m.group(6)))
        if m.group(4) == "-":
            offset = -offset
    frac = datetime.timedelta(microseconds=int((m.group(2) or "0").ljust(9, "0")[:6]))
    return (base + frac).replace(tzinfo=datetime.timezone(offset))


def user_payload(expires, roles='["Admin"]'):
    return '{"User_id":7,"User_name":"ann","Roles":%s,"Expires":"%s"}' % (roles, expires)


class SessionsTest(unittest.TestCase):
    def serve(self, env=None):
        """A fresh server in the demo application; its console is read when the test ends."""
        v = varnproc.Varn(varnproc.REPO, env=dict({"VARN_SECRET": SECRET, "TZ": ZONE}, **(env or {})))
        v.__enter__()
        self.addCleanup(v.__exit__, None, None, None)
        return v

    def get(self, v, token=None, target="/"):
        head = "GET %s HTTP/1.1\r\nHost: localhost\r\n" % target
        if token is not None:
            head += "Cookie: VarnToken=%s\r\n" % token
        with varnproc.Conn(v.port) as c:
            c.send(head + "\r\n")
            return c.read_response()

    def written(self, resp, key=SECRET):
        """The token of the one Set-Cookie line, checked part by part; returns its payload."""
        lines = [val for name, val in resp.headers if name.lower() == "set-cookie"]
        self.assertEqual(len(lines), 1, resp.headers)
        m = COOKIE.match(lines[0])
        self.assertIsNotNone(m, lines[0])
        cookie_expiry = email.utils.parsedate_to_datetime(m.group(2))
        year = datetime.datetime.now(datetime.timezone.utc) + datetime.timedelta(days=365)
        self.assertLess(abs((cookie_expiry - year).total_seconds()), 120)

        parts = m.group(1).split(".")
        self.assertEqual(len(parts), 3)
        self.assertEqual(parts[0], b64url(HEADER))
        expected = hmac.new(key.encode(), (parts[0] + "." + parts[1]).encode(), hashlib.sha256)
        self.assertEqual(parts[2], b64url(expected.digest()))
        payload = unb64url(parts[1]).decode()
        pm = PAYLOAD.match(payload)
        self.assertIsNotNone(pm, payload)
        # Each issued token lives 24 hours from its issue, written in the server's local zone.
        self.assertTrue(pm.group(4).endswith("+05:30"), pm.group(4))
        expires = parse_rfc3339(pm.group(4))
        day = datetime.datetime.now(datetime.timezone.utc) + datetime.timedelta(hours=24)
        self.assertLess(abs((expires - day).total_seconds()), 120)
        return {"User_id": int(pm.group(1)), "User_name": json.loads(pm.group(2)),
                "Roles": json.loads(pm.group(3)), "token": m.group(1)}

    def assert_home(self, resp):
        self.assertEqual(resp.status, 200)
        self.assertIn(b"<html", resp.body.lower())

    def test_guest_gets_home_page_and_signed_token(self):
        v = self.serve()
        resp = self.get(v)
        self.assert_home(resp)
        guest = self.written(resp)
        self.assertEqual((guest["User_id"], guest["User_name"], guest["Roles"]),
                         (0, "Guest", ["Guest", "Everyone"]))
        # The token sent back: the same visitor, a fresh token, no console line.
        again = self.get(v, guest["token"])
        self.assert_home(again)
        back = self.written(again)
        self.assertEqual((back["User_id"], back["User_name"], back["Roles"]),
                         (0, "Guest", ["Guest", "Everyone"]))
        v.__exit__(None, None, None)
        self.assertEqual(v.out, "Server Running\n")

    def test_admin_only_token_is_refused_with_a_fresh_cookie(self):
        v = self.serve()
        soon = datetime.datetime.now(datetime.timezone.utc) + datetime.timedelta(hours=1)
        resp = self.get(v, mint(user_payload(rfc3339(soon))))
        self.assertEqual(resp.status, 403)
        # The demo's own 403 page.
        self.assertRegex(resp.body, rb"<h1[^>]*>No Access</h1>")
        user = self.written(resp)
        self.assertEqual((user["User_id"], user["User_name"], user["Roles"]), (7, "ann", ["Admin"]))

    def test_faulty_tokens_get_the_guest(self):
        soon = datetime.datetime.now(datetime.timezone.utc) + datetime.timedelta(hours=1)
        past = datetime.datetime.now(datetime.timezone.utc) - datetime.timedelta(seconds=5)
        admin_and_everyone = user_payload(rfc3339(soon), '["Admin","Everyone"]')
        good = mint(admin_and_everyone)
        cases = [
            ("forged", mint(admin_and_everyone, "not-the-secret"), "jwt decode error\n"),
            ("expired", mint(user_payload(rfc3339(past), '["Everyone"]')), "session expired\n"),
            ("signature not Base64", good.rsplit(".", 1)[0] + ".*",
             "ERROR: illegal base64 data at input byte 0jwt decode error\n"),
            ("payload not the record", mint('{"User_id":"7"}'), "jwt to session error\n"),
        ]
        for what, token, line in cases:
            with self.subTest(what):
                v = self.serve()
                resp = self.get(v, token)
                self.assert_home(resp)
                guest = self.written(resp)
                self.assertEqual((guest["User_id"], guest["User_name"], guest["Roles"]),
                                 (0, "Guest", ["Guest", "Everyone"]))
                v.__exit__(None, None, None)
                self.assertEqual(v.out, "Server Running\n" + line)
        # The same user, correctly signed, is let in as that user.
        v = self.serve()
        resp = self.get(v, good)
        self.assert_home(resp)
        self.assertEqual(self.written(resp)["Roles"], ["Admin", "Everyone"])

    def test_static_files_carry_no_cookie(self):
        v = self.serve()
        resp = self.get(v, target="/app/pub/css/")
        self.assertIsNone(resp.header("Set-Cookie"))

    def test_without_a_secret_sessions_do_not_survive_a_restart(self):
        tokens = []
        for run in range(2):
            v = self.serve({"VARN_SECRET": ""})
            resp = self.get(v, tokens[-1] if tokens else None)
            self.assert_home(resp)
            cookie = COOKIE.match(resp.header("Set-Cookie"))
            tokens.append(cookie.group(1))
            v.__exit__(None, None, None)
            warnings = v.err.splitlines()
            self.assertEqual(len(warnings), 1, v.err)
            self.assertIn("VARN_SECRET", warnings[0])
            self.assertIn("will not survive a restart", warnings[0])
            self.assertNotIn(SECRET, v.err)
            # The second run cannot verify the first run's token.
            self.assertEqual(v.out, "Server Running\n" + ("jwt decode error\n" if run else ""))
        head, payload, sig = tokens[0].split(".")
        self.assertNotEqual(sig, b64url(hmac.new(b"", (head + "." + payload).encode(),
                                                 hashlib.sha256).digest()))


if __name__ == "__main__":
    unittest.main()
