"""Development mode at start-up: one random session secret kept under build/ across restarts
(production keeps drawing a new one with a warning), and the script files of earlier processes
removed (production keeps them)."""
import base64
import hashlib
import hmac
import os
import stat
import sys
import unittest
import urllib.request

sys.path.insert(0, os.path.dirname(__file__))
import varnproc  # noqa: E402

SECRET_FILE = "build/varn-dev-secret"


def token_of(v):
    with urllib.request.urlopen("http://127.0.0.1:%d/" % v.port, timeout=10) as r:
        cookie = r.headers["Set-Cookie"]
    return cookie.split(";")[0].split("=", 1)[1]


def signed_with(token, key):
    head, body, sig = token.split(".")
    want = hmac.new(key, (head + "." + body).encode(), hashlib.sha256).digest()
    return base64.urlsafe_b64encode(want).rstrip(b"=").decode() == sig


class DevSecret(unittest.TestCase):
    def setUp(self):
        self.root = varnproc.make_app({"app/route/home/index.tpl": "<p>hi</p>"})

    def tearDown(self):
        varnproc.cleanup(self.root)

    def test_kept_in_a_private_file_across_restarts(self):
        env = {"VARN_DEV": "1", "VARN_SECRET": ""}
        with varnproc.Varn(self.root, env=env) as v:
            first = token_of(v)
        self.assertNotIn("WARNING", v.err)
        path = os.path.join(self.root, SECRET_FILE)
        self.assertEqual(stat.S_IMODE(os.stat(path).st_mode), 0o600)
        with open(path, "rb") as f:
            key = f.read()
        self.assertEqual(len(key), 32)
        self.assertTrue(signed_with(first, key))
        with varnproc.Varn(self.root, env=env) as v:
            second = token_of(v)
        with open(path, "rb") as f:
            self.assertEqual(f.read(), key)
        self.assertTrue(signed_with(second, key))
        app = os.path.join(self.root, "app")
        self.assertFalse(any("secret" in f for _, _, files in os.walk(app) for f in files))

    def test_production_draws_a_new_one_and_warns(self):
        with varnproc.Varn(self.root, env={"VARN_SECRET": ""}) as v:
            token_of(v)
        self.assertIn("WARNING: VARN_SECRET is not set", v.err)
        self.assertFalse(os.path.exists(os.path.join(self.root, SECRET_FILE)))



class EarlierScripts(unittest.TestCase):
    def test_removed_in_development_mode_only(self):
        root = varnproc.make_app({"app/route/home/index.tpl": "<p>hi</p><script>go()</script>",
                                  "app/pub/gen/OldOldOl0.gen.js": "old()",
                                  "app/pub/gen/photo48.webp": "variant"})
        gen = os.path.join(root, "app/pub/gen")
        try:
            with varnproc.Varn(root):
                pass
            self.assertIn("OldOldOl0.gen.js", os.listdir(gen))
            with varnproc.Varn(root, env={"VARN_DEV": "1"}):
                pass
            left = sorted(os.listdir(gen))
            self.assertNotIn("OldOldOl0.gen.js", left)
            self.assertIn("photo48.webp", left)
            # Only this start's script is left of the two starts' ones.
            self.assertEqual(len([f for f in left if f.endswith(".gen.js")]), 1, left)
        finally:
            varnproc.cleanup(root)


if __name__ == "__main__":
    unittest.main()
