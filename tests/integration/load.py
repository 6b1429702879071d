"""The server under load: wrk on "/" with a session and on a static file, steady memory; the
same pages with valid, bad and absent tokens while their templates and styles are rewritten; and
a crowd of idle and slow-header clients beside wrk. VARN_LOAD_SECONDS sets the run (10 in
`make test`, 60 in `make soak`)."""
import os
import re
import resource
import selectors
import socket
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
                # Saved as many editors save: a temporary file beside the page, then renamed
                # over it (a component template by its name, gone when the generator reads it).
                scratch = page + ".new"

                def rewrite():
                    nonlocal rewrites
                    while not stop.wait(0.05):
                        rewrites += 1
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



def open_crowd(port, n, first_bytes):
    """n connected sockets; each has sent first_bytes (nothing when empty)."""
    socks = []
    sel = selectors.DefaultSelector()
    for _ in range(n):
        s = socket.socket()
        s.setblocking(False)
        s.connect_ex(("127.0.0.1", port))
        sel.register(s, selectors.EVENT_WRITE)
        socks.append(s)
    pending = len(socks)
    deadline = time.time() + 30
    while pending and time.time() < deadline:
        for key, _ in sel.select(1):
            sel.unregister(key.fileobj)
            pending -= 1
            if first_bytes:
                key.fileobj.send(first_bytes)
    sel.close()
    assert pending == 0, "%d of %d connections not made" % (pending, n)
    return socks


def still_open(socks):
    """Those of socks that the server has not closed (no end of stream, no reset)."""
    left = []
    for s in socks:
        try:
            while True:
                if not s.recv(4096):
                    break
        except BlockingIOError:
            left.append(s)
        except ConnectionError:
            pass
    return left


class CrowdTest(unittest.TestCase):
    """10,000 idle and 5,000 slow-header clients while wrk measures "/" (fewer where the
    descriptor limit does not allow that many)."""
    HEADER_TIMEOUT = 6

    def setUp(self):
        self.root = varnproc.make_app(FILES)

    def tearDown(self):
        varnproc.cleanup(self.root)

    def test_idle_and_slow_clients_beside_wrk(self):
        soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
        resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
        scale = min(1.0, (hard - 1000) / 15000.0)
        idle_n, slow_n = int(10000 * scale), int(5000 * scale)
        env = {"VARN_HEADER_TIMEOUT": str(self.HEADER_TIMEOUT)}
        with varnproc.Varn(self.root, env=env) as v:
            token = session_token(v.port)
            wrk(v.port, "/", 1, token)  # warm-up
            # The best of three short runs on each side: the host's own noise is larger than
            # what is measured.
            alone = max(wrk(v.port, "/", 2, token)[0] for _ in range(3))
            idle = open_crowd(v.port, idle_n, b"")
            slow_start = time.time()
            slow = open_crowd(v.port, slow_n, b"GET / HTTP/1.1\r\nHo")
            try:
                beside, early = [], None
                waiting = slow
                for _ in range(3):
                    requests, errors, non2xx, out = wrk(v.port, "/", 2, token)
                    self.assertEqual((errors, non2xx), (0, 0), out)
                    beside.append(requests)
                    if early is None:  # about 2.5 s in: none may have been closed yet
                        waiting = still_open(waiting)
                        early, early_at = slow_n - len(waiting), time.time() - slow_start
                # The slow ones are closed at the header timeout (by then plus 5 s, however long
                # the wrk runs took); the idle ones stay.
                deadline = max(slow_start + (self.HEADER_TIMEOUT + 5) * varnproc.SLOWDOWN,
                               time.time() + 1)
                while waiting and time.time() < deadline:
                    time.sleep(0.2)
                    waiting = still_open(waiting)
                closed = slow_n - len(waiting)
                took = time.time() - slow_start
                idle_closed = idle_n - len(still_open(idle))
            finally:
                for s in idle + slow:
                    s.close()
            self.assertIsNone(v.proc.poll())
        loss = 1 - max(beside) / alone
        print("crowd: %d idle + %d slow; wrk on / %d requests alone, %d beside (loss %.1f %%); "
              "slow: %d closed %.1f s in, all %d closed %.1f s in; idle closed %d" % (
                  idle_n, slow_n, alone, max(beside), 100 * loss, early, early_at, slow_n, took,
                  idle_closed))
        self.assertEqual(closed, slow_n)
        self.assertEqual(idle_closed, 0)
        if early_at < self.HEADER_TIMEOUT - 1:
            self.assertEqual(early, 0, "slow clients closed %.1f s in" % early_at)
        if not varnproc.SANITIZED:
            # On fewer than 4 CPUs wrk shares the server's, and runs alone differ by more than
            # 10 % from each other: there the bound is 20 %.
            self.assertLess(loss, 0.10 if len(os.sched_getaffinity(0)) >= 4 else 0.20)


if __name__ == "__main__":
    unittest.main()
