"""Start-up: the command-line check, the fatal logger's line, listening failures and successes."""
import datetime
import os
import re
import socket
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import varnproc  # noqa: E402

# "YYYY/MM/DD hh:mm:ss message", one line.
FATAL = re.compile(r"^(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2}) (.*)\n$", re.S)
# A zone 5:30 ahead of UTC, so that local time and UTC differ whatever the host's zone is.
ZONE = "VRN-05:30"
ZONE_OFFSET = datetime.timezone(datetime.timedelta(hours=5, minutes=30))


def tree(root):
    """Every path and its content under root, to see that nothing was written."""
    out = {}
    for d, _, files in os.walk(root):
        for f in files:
            p = os.path.join(d, f)
            with open(p, "rb") as fh:
                out[os.path.relpath(p, root)] = fh.read()
    return out


class StartupTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.root = varnproc.make_app(varnproc.HOME)

    @classmethod
    def tearDownClass(cls):
        varnproc.cleanup(cls.root)

    def assertFatal(self, stderr, message):
        m = FATAL.match(stderr)
        self.assertIsNotNone(m, "not one fatal line: %r" % stderr)
        self.assertEqual(m.group(2), message)
        # The stamp is local time (here 5:30 ahead of UTC), to the second.
        stamp = datetime.datetime.strptime(m.group(1), "%Y/%m/%d %H:%M:%S")
        now = datetime.datetime.now(ZONE_OFFSET).replace(tzinfo=None)
        self.assertLess(abs((now - stamp).total_seconds()), 10, (stamp, now))

    def run_varn(self, args):
        return varnproc.run(args, self.root, env={"TZ": ZONE})

    def test_command_line_refused(self):
        cases = [
            ([], "ERROR: port number required: eg ./bin 3000"),
            (["abc"], "ERROR: port must be a number"),
            (["30ab"], "ERROR: port must be a number"),
            ([" 3000"], "ERROR: port must be a number"),
            (["3000 "], "ERROR: port must be a number"),
            ([""], "ERROR: port must be a number"),
            (["+"], "ERROR: port must be a number"),
            (["0x10"], "ERROR: port must be a number"),
            (["--1"], "ERROR: port must be a number"),
            (["3.5"], "ERROR: port must be a number"),
            (["9223372036854775808"], "ERROR: port must be a number"),
        ]
        before = tree(self.root)
        for args, message in cases:
            with self.subTest(args=args):
                code, out, err = self.run_varn(args)
                self.assertEqual(code, 1)
                self.assertEqual(out, "")  # refused before the server is built
                self.assertFatal(err, message)
        self.assertEqual(tree(self.root), before)

    def test_invalid_port_fails_after_server_running(self):
        # Decimal integers pass the check; listening then fails and names the address.
        for port in ["-1", "70000", "65536", "9223372036854775807", "-9223372036854775808"]:
            with self.subTest(port=port):
                code, out, err = self.run_varn([port])
                self.assertEqual(code, 1)
                self.assertEqual(out, "Server Running\n")
                self.assertFatal(err, "Server error: listen tcp: address %s: invalid port" % port)

    def test_port_in_use(self):
        holders = []
        # Held by another program on every interface, and on loopback only.
        for host in ("", "127.0.0.1"):
            s = socket.socket()
            s.bind((host, 0))
            s.listen()
            holders.append(s)
        try:
            for s in holders:
                port = s.getsockname()[1]
                with self.subTest(port=port):
                    code, out, err = self.run_varn([str(port)])
                    self.assertEqual(code, 1)
                    self.assertEqual(out, "Server Running\n")
                    self.assertFatal(
                        err, "Server error: listen tcp :%d: address already in use" % port)
        finally:
            for s in holders:
                s.close()

    def test_second_server_on_same_port_refused(self):
        with varnproc.Varn(self.root, env={"TZ": ZONE}) as first:
            code, out, err = self.run_varn([str(first.port)])
            self.assertEqual(code, 1)
            self.assertEqual(out, "Server Running\n")
            self.assertFatal(
                err, "Server error: listen tcp :%d: address already in use" % first.port)
            # The first one serves on.
            with varnproc.Conn(first.port) as c:
                c.send("GET / HTTP/1.1\r\nHost: x\r\n\r\n")
                self.assertEqual(c.read_response().status, 200)

    def test_serves_with_valid_ports(self):
        port = varnproc.free_port()
        cases = [[str(port)], ["+%d" % port], [str(port), "extra", "words"]]
        for args in cases:
            with self.subTest(args=args):
                with varnproc.Varn(self.root, args=args, port=port) as v:
                    with varnproc.Conn(port) as c:
                        c.send("GET / HTTP/1.1\r\nHost: x\r\n\r\n")
                        self.assertEqual(c.read_response().status, 200)
                self.assertEqual(v.out, "Server Running\n")
                self.assertEqual(v.err, "")

    def test_event_loop_threads(self):
        # One loop per CPU of the affinity mask (taskset, container limits), not of the host;
        # VARN_THREADS overrides it. The threads beside the loops (the acceptor, the console)
        # do not depend on that number.
        allowed = sorted(os.sched_getaffinity(0))
        # As many CPUs as the machine gives, up to 3 (a 2-core machine has no third).
        cases = [(tuple(allowed[:n]), None, len(allowed[:n])) for n in (1, 2, 3)
                 if n <= len(allowed)]
        cases += [(tuple(allowed[:1]), "3", 3), (tuple(allowed[:2]), "1", 1)]
        others = set()
        for cpus, setting, loops in cases:
            with self.subTest(cpus=cpus, setting=setting):
                env = {"VARN_THREADS": setting} if setting else None
                with varnproc.Varn(self.root, cpus=cpus, env=env) as v:
                    # Answered: every thread has started (listening comes first).
                    with varnproc.Conn(v.port) as c:
                        c.send("GET / HTTP/1.1\r\nHost: x\r\n\r\n")
                        self.assertEqual(c.read_response().status, 200)
                    with open("/proc/%d/status" % v.proc.pid) as f:
                        threads = int(re.search(r"^Threads:\s+(\d+)$", f.read(), re.M).group(1))
                    others.add(threads - loops)
        self.assertEqual(len(others), 1, others)
        # The acceptor and the console's writer, and the sanitizer's own in a ThreadSanitizer build.
        self.assertEqual(others.pop(), 2 + varnproc.SANITIZER_THREADS)

    def test_bad_thread_count_is_fatal(self):
        for value in ["0", "abc", "2x", "-1"]:
            with self.subTest(value=value):
                code, out, err = varnproc.run([str(varnproc.free_port())], self.root,
                                              env={"VARN_THREADS": value})
                self.assertEqual(code, 1)
                self.assertIn("VARN_THREADS=" + value, err)
                self.assertNotIn("Server Running", out)

    def test_port_zero_lets_the_kernel_pick(self):
        p = subprocess.Popen([varnproc.VARN_BIN, "0"], cwd=self.root, stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, env=varnproc.server_env(None))
        try:
            ports = set()
            deadline = time.time() + 20
            while not ports and time.time() < deadline and p.poll() is None:
                time.sleep(0.05)
                ports = varnproc.listening_ports(p.pid)
            self.assertEqual(len(ports), 1, ports)
            port = ports.pop()
            self.assertNotEqual(port, 0)
            with varnproc.Conn(port) as c:
                c.send("GET / HTTP/1.1\r\nHost: x\r\n\r\n")
                self.assertEqual(c.read_response().status, 200)
        finally:
            p.kill()
            out, err = p.communicate()
        self.assertEqual(out.decode(), "Server Running\n")  # the picked port is not reported
        self.assertEqual(err.decode(), "")


if __name__ == "__main__":
    unittest.main()
