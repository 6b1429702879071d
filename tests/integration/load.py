"""The server under load: wrk on "/" with a session and on a static file, steady memory; and the
same pages with valid, bad and absent tokens while their templates and styles are rewritten.
VARN_LOAD_SECONDS sets the run (10 in `make test`, 60 in `make soak`)."""
import os
import re
import subprocess
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import varnproc  # noqa: E402

SECONDS = int(os.environ.get("VARN_LOAD_SECONDS", "10"))
PAGE = """<style>.who {{ color: {color}; }}</style>
<p class="who">{{{{with .Sess}}}}{{{{.User_name}}}}{{{{end}}}} {version}</p>
"""
FILES = {"app/route/home/index.tpl": PAGE.format(color="red", version=0),
         "app/pub/file.bin": os.urandom(8192)}
# A request each of a valid token, a bad one and none, in turn.
MIXED = """
local cookies = {"VarnToken=" .. os.getenv("VARN_TOKEN"), "VarnToken=bad.to.ken"}
local n = 0
request = function()
  n = n + 1
  local c = cookies[n % 3 + 1]
  if c then return wrk.format("GET", "/", {Cookie = c}) end
  return wrk.format("GET", "/")
end
"""


def wrk(port, path, seconds, token=None, script=None):
    """Runs wrk (2 threads, 32 connections); returns (requests, errors, non-2xx, output)."""
    cmd = ["wrk", "-t2", "-c32", "-d%ds" % seconds, "http://127.0.0.1:%d%s" % (port, path)]
    env = dict(os.environ)
    if token and not script:
        cmd += ["-H", "Cookie: VarnToken=" + token]
    if script:
        env["VARN_TOKEN"] = token
        cmd += ["-s", script]
    out = subprocess.run(cmd, capture_output=True, text=True, env=env,
                         timeout=seconds + 60).stdout
    requests = int(re.search(r"(\d+) requests in", out).group(1))
    errors = sum(int(n) for n in re.findall(r"(?:connect|read|write|timeout) (\d+)", out))
    non2xx = re.search(r"Non-2xx or 3xx responses: (\d+)", out)
    return requests, errors, int(non2xx.group(1)) if non2xx else 0, out


def rss_kib(pid):
    with open("/proc/%d/status" % pid) as f:
        return int(re.search(r"^VmRSS:\s+(\d+)", f.read(), re.M).group(1))


def session_token(port):
    cookie = varnproc.ask(port, "GET", "/").header("Set-Cookie")
    return re.match(r"VarnToken=([^;]+)", cookie).group(1)


class LoadTest(unittest.TestCase):
    def setUp(self):
        self.root = varnproc.make_app(FILES)

    def tearDown(self):
        varnproc.cleanup(self.root)

    def run_both(self, port, seconds, token):
        """wrk on "/" with the token and on the static file at once; their results."""
        results = {}
        threads = [threading.Thread(target=lambda k=k, p=p, t=t: results.__setitem__(
            k, wrk(port, p, seconds, t))) for k, p, t in
                   [("page", "/", token), ("file", "/app/pub/file.bin", None)]]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        return results

    def test_steady_under_wrk(self):
        with varnproc.Varn(self.root) as v:
            token = session_token(v.port)
            self.run_both(v.port, 2, token)  # warm-up: caches, pools, allocator arenas
            warm = rss_kib(v.proc.pid)
            results = self.run_both(v.port, SECONDS, token)
            after = rss_kib(v.proc.pid)
        for name, (requests, errors, non2xx, out) in results.items():
            with self.subTest(name):
                self.assertGreater(requests, 1000, out)
                self.assertEqual((errors, non2xx), (0, 0), out)
        print("load %d s: page %d, file %d requests; RSS %d KiB after warm-up, %d KiB after" % (
            SECONDS, results["page"][0], results["file"][0], warm, after))
        if not varnproc.SANITIZED:  # a sanitizer's allocator holds freed memory back
            self.assertLess(abs(after - warm), warm * 0.05, "RSS KiB: %d, then %d" % (warm, after))

    def test_mixed_tokens_while_pages_change(self):
        # Development mode regenerates while serving: the page and its style sheet are rewritten
        # every 50 ms while valid, bad and absent tokens come in turn.
        with tempfile.NamedTemporaryFile("w", suffix=".lua") as script:
            script.write(MIXED)
            script.flush()
            with varnproc.Varn(self.root, env={"VARN_DEV": "1"}) as v:
                token = session_token(v.port)
                stop = threading.Event()
                rewrites = 0
                page = os.path.join(self.root, "app/route/home/index.tpl")
                scratch = os.path.join(self.root, "index.tpl.new")

                def rewrite():
                    nonlocal rewrites
                    while not stop.wait(0.05):
                        rewrites += 1
                        # Written beside app/ and moved in whole, as an editor saves.
                        with open(scratch, "w") as f:
                            f.write(PAGE.format(color=("red", "blue")[rewrites % 2],
                                                version=rewrites))
                        os.replace(scratch, page)

                writer = threading.Thread(target=rewrite)
                writer.start()
                try:
                    requests, errors, non2xx, out = wrk(v.port, "/", 2 * SECONDS, token,
                                                        script.name)
                finally:
                    stop.set()
                    writer.join()
                # Still serving, and the last version is the one served.
                deadline = time.time() + 10 * varnproc.SLOWDOWN
                while (b"%d</p>" % rewrites) not in varnproc.ask(v.port, "GET", "/").body:
                    self.assertLess(time.time(), deadline, "the last rewrite is not served")
                    time.sleep(0.1)
                self.assertIsNone(v.proc.poll())
        print("mixed %d s: %d requests, %d rewrites" % (2 * SECONDS, requests, rewrites))
        self.assertGreater(requests, 1000, out)
        self.assertGreater(rewrites, 10)
        self.assertEqual((errors, non2xx), (0, 0), out)
        self.assertNotIn("ThreadSanitizer", v.err)


if __name__ == "__main__":
    unittest.main()
