"""Starts build/varn as a real process for the integration tests and speaks HTTP to it."""
import os
import resource
import shutil
import socket
import subprocess
import tempfile
import time
import unittest

VARN_BIN = os.path.abspath(os.environ.get(
    "VARN_BIN", os.path.join(os.path.dirname(__file__), "../../build/varn")))
ROUTER_FIXTURE = os.path.abspath(os.environ.get("VARN_ROUTER_FIXTURE", os.path.join(
    os.path.dirname(__file__), "../../build/tests/integration/varn_router_fixture")))
REPO = os.path.abspath(os.path.join(os.path.dirname(__file__), "../.."))
# Every server gets a signing secret unless a test says otherwise, so that stderr holds only
# what the test is about (an unset secret adds a warning line).
TEST_SECRET = "integration-test-secret"
# The smallest home page. A server reads the templates of the application root it runs in, so
# a temporary root that is asked for "/" brings its own.
HOME = {"app/route/home/index.tpl":
        "<!DOCTYPE html>\n<html><head><title>home</title></head><body><p>home</p></body></html>\n"}


def server_env(env):
    merged = dict(os.environ, VARN_SECRET=TEST_SECRET)
    merged.update(env or {})
    return merged


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def make_app(files):
    """A temporary application root holding app/pub/{css,gen} and the given {path: bytes|str}."""
    root = tempfile.mkdtemp(prefix="varn-it-")
    for d in ("app/pub/css", "app/pub/gen"):
        os.makedirs(os.path.join(root, d), exist_ok=True)
    for path, data in files.items():
        full = os.path.join(root, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "wb") as f:
            f.write(data.encode() if isinstance(data, str) else data)
    return root


def wait_listening(proc, port, name, seconds=20):
    """Returns once proc accepts connections on port; raises when it exits first or is late."""
    deadline = time.time() + seconds
    while time.time() < deadline:
        if proc.poll() is not None:
            raise RuntimeError("%s exited: %r" % (name, proc.communicate()))
        try:
            socket.create_connection(("127.0.0.1", port), timeout=0.2).close()
            return
        except OSError:
            time.sleep(0.02)
    raise RuntimeError("%s did not start listening" % name)


class Varn:
    """`with Varn(cwd) as v:` runs varn on a free port in cwd until the block ends."""

    def __init__(self, cwd, args=None, env=None, nofile=None, port=None, binary=None, cpus=None,
                 log=None, stdout=None):
        """nofile: a lower limit of open descriptors for the server process; port: the port
        that args make it listen on, when args are given; binary: another server executable
        of this build (a fixture) instead of varn; cpus: the CPUs the server may run on; log: a
        file that takes stdout and stderr instead of pipes, to be read while the server runs;
        stdout: a descriptor of the test's own that takes stdout (out is then empty)."""
        self.cwd = cwd
        self.binary = binary or VARN_BIN
        self.nofile = nofile
        self.cpus = cpus
        self.port = port or free_port()
        self.args = [str(self.port)] if args is None else args
        self.env = server_env(env)
        self.log = log
        self.stdout = stdout
        self.proc = None

    def __enter__(self):
        def limit():
            if self.nofile is not None:
                resource.setrlimit(resource.RLIMIT_NOFILE, (self.nofile, self.nofile))
            if self.cpus is not None:
                os.sched_setaffinity(0, self.cpus)
        out = open(self.log, "ab") if self.log else subprocess.PIPE
        self.proc = subprocess.Popen([self.binary] + self.args, cwd=self.cwd, env=self.env,
                                     stdout=out if self.stdout is None else self.stdout,
                                     stderr=out, preexec_fn=limit)
        if self.log:
            out.close()
        wait_listening(self.proc, self.port, "varn")
        return self

    def __exit__(self, *exc):
        # The console's own thread writes standard output: give it a moment for the last lines.
        time.sleep(0.05)
        self.proc.kill()
        self.out, self.err = self.proc.communicate()
        if self.log:
            self.out, self.err = self.read_log(), ""
            return
        self.out = (self.out or b"").decode(errors="replace")
        self.err = self.err.decode(errors="replace")

    def read_log(self):
        with open(self.log, "rb") as f:
            return f.read().decode(errors="replace")

    def connect(self):
        return socket.create_connection(("127.0.0.1", self.port), timeout=10)

    def raw(self, data, read_until_close=True):
        """Sends raw bytes; returns everything the server sent until it closed (or timed out)."""
        with self.connect() as s:
            s.sendall(data if isinstance(data, bytes) else data.encode())
            if not read_until_close:
                return s.recv(1 << 20)
            s.shutdown(socket.SHUT_WR)
            chunks = []
            try:
                while True:
                    c = s.recv(1 << 16)
                    if not c:
                        break
                    chunks.append(c)
            except socket.timeout:
                pass
            return b"".join(chunks)


def run(args, cwd, env=None, timeout=20, binary=None):
    """Runs varn (or another server of this build) to completion (start-up failures); returns
    (code, stdout, stderr)."""
    p = subprocess.run([binary or VARN_BIN] + args, cwd=cwd, env=server_env(env),
                       capture_output=True, timeout=timeout)
    return p.returncode, p.stdout.decode(errors="replace"), p.stderr.decode(errors="replace")


def cleanup(root):
    shutil.rmtree(root, ignore_errors=True)


class Response:
    def __init__(self, status, reason, headers, body):
        self.status, self.reason, self.headers, self.body = status, reason, headers, body

    def header(self, name):
        """The first value of that header (case-insensitive), None when absent."""
        for n, v in self.headers:
            if n.lower() == name.lower():
                return v
        return None


class Conn:
    """One client connection that reads responses one by one (keep-alive, pipelining)."""

    def __init__(self, port, timeout=10):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=timeout)
        self.buf = b""

    def send(self, data):
        self.sock.sendall(data if isinstance(data, bytes) else data.encode())

    def _fill(self):
        chunk = self.sock.recv(1 << 16)
        if not chunk:
            raise EOFError("connection closed by the server")
        self.buf += chunk

    def read_response(self, head=False):
        """Reads one response; head=True for the answer to a HEAD request (no body follows)."""
        while b"\r\n\r\n" not in self.buf:
            self._fill()
        block, self.buf = self.buf.split(b"\r\n\r\n", 1)
        lines = block.decode("latin-1").split("\r\n")
        version, status, reason = (lines[0].split(" ", 2) + [""])[:3]
        assert version.startswith("HTTP/1."), lines[0]
        headers = [tuple(s.strip() for s in l.split(":", 1)) for l in lines[1:]]
        resp = Response(int(status), reason, headers, b"")
        code = resp.status
        if head or 100 <= code < 200 or code in (204, 304):
            return resp
        length = int(resp.header("Content-Length"))
        while len(self.buf) < length:
            self._fill()
        resp.body, self.buf = self.buf[:length], self.buf[length:]
        return resp

    def closed_by_server(self):
        """True when the server closes the connection without sending anything more."""
        try:
            while True:
                chunk = self.sock.recv(1 << 16)
                if not chunk:
                    return self.buf == b""
                self.buf += chunk
        except ConnectionResetError:
            return self.buf == b""
        except socket.timeout:
            return False

    def close(self):
        self.sock.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


def listening_ports(pid):
    """The TCP ports a process listens on, read from /proc."""
    inodes = set()
    for fd in os.listdir("/proc/%d/fd" % pid):
        try:
            target = os.readlink("/proc/%d/fd/%s" % (pid, fd))
        except OSError:
            continue
        if target.startswith("socket:["):
            inodes.add(target[8:-1])
    ports = set()
    for table in ("/proc/net/tcp", "/proc/net/tcp6"):
        try:
            with open(table) as f:
                next(f)
                for line in f:
                    cols = line.split()
                    if cols[3] == "0A" and cols[9] in inodes:  # 0A: LISTEN
                        ports.add(int(cols[1].rsplit(":", 1)[1], 16))
        except OSError:
            pass
    return ports


# ThreadSanitizer runs a thread of its own, under the process's name, in every process it
# instruments (the build of VARN_TSAN=ON).
SANITIZER_THREADS = 1 if os.environ.get("VARN_TSAN") == "ON" else 0
# A sanitizer build (VARN_TSAN or VARN_SANITIZE): slower, and with memory of its own (shadow,
# quarantine), so figures of speed and memory are checked in the plain build only.
SANITIZED = "ON" in (os.environ.get("VARN_TSAN"), os.environ.get("VARN_SANITIZE"))
# Time bounds are widened by this much in a sanitizer build.
SLOWDOWN = 10 if SANITIZED else 1


def ask(port, method, target, headers=(), host="t"):
    """One request ({headers} as (name, value) pairs) on a connection of its own."""
    lines = ["%s %s HTTP/1.1" % (method, target), "Host: " + host] + ["%s: %s" % h for h in headers]
    with Conn(port) as c:
        c.send("\r\n".join(lines) + "\r\n\r\n")
        return c.read_response(head=method == "HEAD")


class ServerCase(unittest.TestCase):
    """One server for the whole class (varn, or the BINARY of another server of this build), on a
    fixture tree of FILES ({path: bytes|str}); a class may add to the tree in prepare(root) before
    the server starts."""
    FILES = {}
    BINARY = None
    ENV = None  # settings of the server, {name: value}

    @classmethod
    def prepare(cls, root):
        pass

    @classmethod
    def setUpClass(cls):
        cls.root = make_app(cls.FILES)
        cls.prepare(cls.root)
        cls.varn = Varn(cls.root, binary=cls.BINARY, env=cls.ENV).__enter__()
        cls.port = cls.varn.port

    @classmethod
    def tearDownClass(cls):
        cls.varn.__exit__(None, None, None)
        cleanup(cls.root)

    def conn(self):
        return Conn(self.port)
