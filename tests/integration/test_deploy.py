"""Deployment: a copied binary and app/ generated once, three instances serving it behind nginx."""
import html.parser
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import nginxproc  # noqa: E402
import test_demo  # noqa: E402
import varnproc  # noqa: E402

# The demo's pages a guest can ask for, with its own error pages.
PAGES = ["/", "/signin", "/notes", "/members", "/no-such-page"]
SKIP = {"VARN_GENERATE": "skip"}


class Markup(html.parser.HTMLParser):
    """The class lists of every element, the style sheets and the script files a page loads."""

    def __init__(self, text):
        super().__init__()
        self.classes, self.sheets, self.scripts = [], [], []
        self.feed(text)

    def handle_starttag(self, tag, attrs):
        a = dict(attrs)
        if a.get("class"):
            self.classes.append(set(a["class"].split()))
        if tag == "link" and a.get("rel") == "stylesheet":
            self.sheets.append(a["href"])
        if tag == "script" and a.get("src"):
            self.scripts.append(a["src"])


def compounds(css):
    """The class sets of every compound selector in a style sheet (".card.x h2.x" gives
    {card, x} and {x}); at-rule preludes are left out."""
    css = re.sub(r"/\*.*?\*/", "", css, flags=re.S)
    out = []
    for m in re.finditer(r"([^{}]*)([{}])", css):
        prelude = m.group(1).strip()
        if m.group(2) != "{" or prelude.startswith("@"):
            continue
        for compound in re.split(r"[\s,>+~]+", re.sub(r"\([^)]*\)", "", prelude)):
            names = set(re.findall(r"\.(-?[_a-zA-Z][-_a-zA-Z0-9]*)", compound))
            if names:
                out.append(names)
    return out


def unmatched_classes(markup, sheet):
    """Classes of the markup that the sheet names but whose rules cannot reach the element that
    carries them: no compound of the sheet holding the class is within the element's classes.
    A class the sheet never names is harmlessly absent. Also returns how many were matched."""
    rules = compounds(sheet)
    bad, matched = set(), 0
    for classes in markup.classes:
        for c in classes:
            holding = [k for k in rules if c in k]
            if not holding:
                continue
            if any(k <= classes for k in holding):
                matched += 1
            else:
                bad.add((c, " ".join(sorted(classes))))
    return bad, matched


def run_wrk(port, seconds, meanwhile):
    """wrk loads "/" through port for that many seconds while meanwhile() runs; returns the
    number of requests, and of those that failed (non-2xx/3xx answers and socket errors)."""
    wrk = subprocess.Popen(["wrk", "-t2", "-c16", "-d%ds" % seconds,
                            "http://127.0.0.1:%d/" % port],
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    try:
        time.sleep(0.5)
        meanwhile()
    finally:
        out = wrk.communicate(timeout=seconds + 30)[0]
    total = int(re.search(r"(\d+) requests in", out).group(1))
    failed = sum(int(n) for n in re.findall(r"Non-2xx or 3xx responses: (\d+)", out))
    m = re.search(r"Socket errors: connect (\d+), read (\d+), write (\d+), timeout (\d+)", out)
    if m:
        failed += sum(int(n) for n in m.groups())
    return total, failed, out


def mtimes(root):
    """Every path under root with its modification time and size."""
    out = {}
    for d, dirs, files in os.walk(root):
        for name in dirs + files:
            p = os.path.join(d, name)
            st = os.lstat(p)
            out[os.path.relpath(p, root)] = (st.st_mtime_ns, st.st_size)
    return out


class DeployTest(unittest.TestCase):
    """build/varn and the demo's app/ copied to a temporary directory, its home text changed,
    generated once with VARN_GENERATE=only, then three instances with VARN_GENERATE=skip and one
    secret behind nginx."""

    @classmethod
    def setUpClass(cls):
        cls.root = tempfile.mkdtemp(prefix="varn-deploy-")
        cls.binary = os.path.join(cls.root, "varn")
        shutil.copy2(varnproc.VARN_BIN, cls.binary)
        # The sources only: what a server in the repository generated stays behind.
        shutil.copytree(os.path.join(varnproc.REPO, "app"), os.path.join(cls.root, "app"),
                        ignore=shutil.ignore_patterns("*.gen.*", "*.webp"))
        cls.marker = "Served from the copy %d" % os.getpid()
        home = os.path.join(cls.root, "app/route/home/index.tpl")
        with open(home) as f:
            text = f.read()
        if "It works" not in text:
            raise AssertionError("the demo's home page no longer says It works: mark it otherwise")
        with open(home, "w") as f:
            f.write(text.replace("It works", cls.marker, 1))
        cls.generated = varnproc.run([], cls.root, env={"VARN_GENERATE": "only"},
                                     binary=cls.binary)
        cls.before = mtimes(cls.root)
        cls.logs = [os.path.join(tempfile.gettempdir(), "varn-deploy-%d-%d.log" % (os.getpid(), i))
                    for i in range(3)]
        cls.instances = [cls.start(i) for i in range(3)]
        cls.nginx = nginxproc.Nginx(varnproc.free_port(), [v.port for v in cls.instances])
        cls.nginx.__enter__()

    @classmethod
    def start(cls, i, port=None):
        return varnproc.Varn(cls.root, env=SKIP, binary=cls.binary, log=cls.logs[i],
                             port=port).__enter__()

    @classmethod
    def tearDownClass(cls):
        cls.nginx.__exit__(None, None, None)
        for v in cls.instances:
            v.__exit__(None, None, None)
        for log in cls.logs:
            os.remove(log)
        varnproc.cleanup(cls.root)

    def restart(self, i, stop):
        """Stops instance i with stop(proc), starts it again on its port; returns the exit
        status."""
        old = self.instances[i]
        stop(old.proc)
        code = old.proc.wait(timeout=20)
        old.__exit__(None, None, None)
        self.instances[i] = self.start(i, port=old.port)
        return code

    def test_generate_only_on_the_demo(self):
        code, out, err = self.generated
        self.assertEqual(code, 0, (out, err))
        self.assertNotIn("ERROR", out)
        self.assertNotIn("Server Running", out)
        self.assertTrue(os.path.exists(os.path.join(self.root, "app/route/home/index.gen.tpl")))

    def test_token_from_one_instance_accepted_by_the_others(self):
        ann = test_demo.Client(self.instances[0].port)
        self.assertEqual(ann.sign_in("ann", "ann-demo-pass").status, 303)
        with varnproc.Varn(self.root, env=dict(SKIP, VARN_SECRET="another secret"),
                           binary=self.binary) as other:
            stranger = test_demo.Client(other.port)
            self.assertEqual(stranger.sign_in("ann", "ann-demo-pass").status, 303)
        for i, v in enumerate(self.instances[1:], 1):
            # The same secret: ann is signed in here too. Another secret: the guest, and why.
            for token, user, members in ((ann.token, "ann", 200), (stranger.token, "Guest", 403)):
                with self.subTest(instance=i, user=user):
                    c = test_demo.Client(v.port)
                    c.token = token
                    seen = len(v.read_log())
                    self.assertEqual(c.request("GET", "/members").status, members)
                    c.token = token
                    self.assertEqual(c.session()["User_name"], user)
                    printed = v.read_log()[seen:]
                    self.assertEqual("jwt decode error" in printed, user == "Guest", printed)

    def test_pages_match_the_sheet_and_scripts_of_every_instance(self):
        ports = [v.port for v in self.instances] + [self.nginx.port]
        scripts = 0
        for page in PAGES:
            for i, port in enumerate(ports):
                markup = Markup(varnproc.ask(port, "GET", page).body.decode())
                self.assertTrue(markup.sheets, page)
                scripts += len(markup.scripts)
                for j, other in enumerate(ports):
                    for path in markup.sheets:
                        with self.subTest(page=page, markup_from=i, sheet_from=j):
                            sheet = varnproc.ask(other, "GET", path)
                            self.assertEqual(sheet.status, 200)
                            bad, matched = unmatched_classes(markup, sheet.body.decode())
                            self.assertEqual(bad, set())
                            self.assertGreater(matched, 0)
                    for path in markup.scripts:
                        with self.subTest(page=page, markup_from=i, script=path, served_by=j):
                            with open(os.path.join(self.root, path.lstrip("/")), "rb") as f:
                                self.assertEqual(varnproc.ask(other, "GET", path).body, f.read())
        self.assertGreater(scripts, 0)  # the home page's component scripts at least

    def test_a_sheet_from_another_generation_does_not_fit(self):
        # The check above sees the fault of instances that each generated on their own: the
        # same sheet with other drawn names leaves the page's classes unmatched.
        markup = Markup(varnproc.ask(self.nginx.port, "GET", "/").body.decode())
        sources = ""
        for d, _, files in os.walk(os.path.join(self.root, "app")):
            for name in files:
                if name.endswith(".tpl") and not name.endswith(".gen.tpl"):
                    with open(os.path.join(d, name)) as f:
                        sources += f.read()
        drawn = {c for k in markup.classes for c in k if not re.search(r"\b%s\b" % c, sources)}
        self.assertTrue(drawn)
        with open(os.path.join(self.root, "app/pub/css/app.gen.css")) as f:
            sheet = f.read()
        for name in drawn:
            sheet = sheet.replace("." + name, "." + name[::-1])
        self.assertNotEqual(unmatched_classes(markup, sheet)[0], set())

    def test_copy_serves_its_own_templates(self):
        with open(os.path.join(self.root, "app/route/home/index.gen.tpl")) as f:
            twin = f.read()
        # Every element carries the class drawn for its component in this copy's generation.
        scoped = re.search(r'class="[^"]+"', twin).group(0)
        for port in [v.port for v in self.instances] + [self.nginx.port]:
            body = varnproc.ask(port, "GET", "/").body.decode()
            self.assertIn(self.marker, body)
            self.assertIn(scoped, body)

    def test_kill_9_under_load_fails_no_request(self):
        codes = []
        total, failed, out = run_wrk(self.nginx.port, 3,
                                     lambda: codes.append(self.restart(0, lambda p: p.kill())))
        self.assertEqual(codes, [-signal.SIGKILL])
        self.assertEqual(failed, 0, out + self.nginx.error_log()[-2000:])
        self.assertGreater(total, 100, out)

    def test_rolling_restart_under_load_fails_no_request(self):
        codes = []

        def roll():
            for i in range(len(self.instances)):
                codes.append(self.restart(i, lambda p: p.send_signal(signal.SIGTERM)))
                # nginx takes a stopped instance out for fail_timeout: wait until it is back, or
                # the next stop leaves fewer instances than planned (all of them, at the end).
                time.sleep(nginxproc.FAIL_TIMEOUT + 0.3)
        total, failed, out = run_wrk(self.nginx.port, 6, roll)
        self.assertEqual(codes, [0, 0, 0])
        self.assertEqual(failed, 0, out + self.nginx.error_log()[-2000:])
        self.assertGreater(total, 100, out)

    def test_skip_writes_nothing(self):
        for v in self.instances:
            for path in ["/", "/app/pub/css/app.gen.css"]:
                self.assertEqual(varnproc.ask(v.port, "GET", path).status, 200)
        self.assertEqual(mtimes(self.root), self.before)


class GenerateSettingTest(unittest.TestCase):
    def test_generate_only_reports_a_missing_partial(self):
        root = varnproc.make_app({"app/route/home/index.tpl":
                                  '<main><part src="/app/part/missing.tpl"></part></main>'})
        self.addCleanup(varnproc.cleanup, root)
        code, out, err = varnproc.run([], root, env={"VARN_GENERATE": "only"})
        self.assertEqual(code, 1)
        self.assertIn("ERROR", out)
        self.assertIn("missing", out)
        self.assertNotIn("Server Running", out)

    def test_other_values_are_refused(self):
        root = varnproc.make_app(varnproc.HOME)
        self.addCleanup(varnproc.cleanup, root)
        before = mtimes(root)
        for value in ["0", "yes", "ONLY", "skip "]:
            with self.subTest(value=value):
                code, out, err = varnproc.run(["0"], root, env={"VARN_GENERATE": value})
                self.assertEqual(code, 1)
                self.assertEqual(out, "")
                self.assertTrue(err.endswith(
                    "ERROR: VARN_GENERATE=%s: valid values are 1, only, skip\n" % value), err)
        self.assertEqual(mtimes(root), before)


if __name__ == "__main__":
    unittest.main()
