"""Starts build/varn as a real process for the integration tests and speaks HTTP to it."""
import os
import shutil
import socket
import subprocess
import tempfile
import time

VARN_BIN = os.environ.get("VARN_BIN", os.path.join(os.path.dirname(__file__), "../../build/varn"))
REPO = os.path.abspath(os.path.join(os.path.dirname(__file__), "../.."))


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


class Varn:
    """`with Varn(cwd) as v:` runs varn on a free port in cwd until the block ends."""

    def __init__(self, cwd, args=None, env=None):
        self.cwd = cwd
        self.port = free_port()
        self.args = [str(self.port)] if args is None else args
        self.env = dict(os.environ, **(env or {}))
        self.proc = None

    def __enter__(self):
        self.proc = subprocess.Popen([VARN_BIN] + self.args, cwd=self.cwd, env=self.env,
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        deadline = time.time() + 20
        while time.time() < deadline:
            if self.proc.poll() is not None:
                raise RuntimeError("varn exited: %r" % (self.proc.communicate(),))
            try:
                socket.create_connection(("127.0.0.1", self.port), timeout=0.2).close()
                return self
            except OSError:
                time.sleep(0.02)
        raise RuntimeError("varn did not start listening")

    def __exit__(self, *exc):
        self.proc.kill()
        self.out, self.err = self.proc.communicate()
        self.out, self.err = self.out.decode(errors="replace"), self.err.decode(errors="replace")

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


def run(args, cwd, env=None, timeout=20):
    """Runs varn to completion (start-up failures); returns (code, stdout, stderr)."""
    p = subprocess.run([VARN_BIN] + args, cwd=cwd, env=dict(os.environ, **(env or {})),
                       capture_output=True, timeout=timeout)
    return p.returncode, p.stdout.decode(errors="replace"), p.stderr.decode(errors="replace")


def cleanup(root):
    shutil.rmtree(root, ignore_errors=True)
