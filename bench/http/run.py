#!/usr/bin/env python3
"""HTTP load benchmark: varn against nginx on loopback, driven by wrk.

Builds the Release binaries (build-bench/), installs nginx when it is missing, then on a fixture application root:
  - static GET of a 5 KB file under app/pub: build-bench/varn and nginx;
  - routed GET "/" answering a fixed 5 KB page: build-bench/varn-bench-route (the engine and the
    router with that one route and no middleware);
  - 10,000 idle keep-alive connections held against build-bench/varn (and nginx, for reference):
    RSS per connection and the static throughput while they are held.
Every server runs on the same CPUs (taskset); wrk and the idle clients run on other CPUs. Each
measurement is repeated (--rounds) with the servers taking turns; the median is reported.

Usage: bench/http/run.py [--duration 10] [--rounds 3] [--server-cpus 2] [--load-cpus 4]
"""
import argparse
import os
import re
import selectors
import shutil
import socket
import statistics
import struct
import subprocess
import sys
import tempfile
import time

REPO = os.path.abspath(os.path.join(os.path.dirname(__file__), "../.."))
PAGE_SIZE = 5120
IDLE_CONNECTIONS = 10000


def sh(cmd, **kw):
    print("+ " + " ".join(cmd), file=sys.stderr)
    subprocess.run(cmd, check=True, **kw)


def ensure_nginx():
    if shutil.which("nginx") or os.path.exists("/usr/sbin/nginx"):
        return
    sudo = [] if os.geteuid() == 0 else ["sudo"]
    sh(sudo + ["apt-get", "update", "-q"])
    sh(sudo + ["env", "DEBIAN_FRONTEND=noninteractive", "apt-get", "install", "-y", "-q",
               "--no-install-recommends", "nginx"])


def build():
    for folder, extra in (("build-bench", []),):
        sh(["cmake", "-S", REPO, "-B", os.path.join(REPO, folder), "-G", "Ninja",
            "-DCMAKE_BUILD_TYPE=Release", "-DVARN_BENCH=ON"] + extra, stdout=subprocess.DEVNULL)
        sh(["cmake", "--build", os.path.join(REPO, folder), "-j", "3", "--target", "varn",
            "varn-bench-route"], stdout=subprocess.DEVNULL)


def fixture():
    root = tempfile.mkdtemp(prefix="varn-bench-")
    os.chmod(root, 0o755)  # nginx workers run as another user
    for d in ("app/pub/css", "app/pub/gen"):
        os.makedirs(os.path.join(root, d))
    line = "<p>The quick brown fox jumps over the lazy dog.</p>\n"
    head, tail = "<!DOCTYPE html>\n<html><head><title>bench</title></head><body>\n", "</body></html>\n"
    body = (line * (PAGE_SIZE // len(line)))[: PAGE_SIZE - len(head) - len(tail)]
    with open(os.path.join(root, "app/pub/page5k.html"), "w") as f:
        f.write(head + body + tail)
    assert os.path.getsize(os.path.join(root, "app/pub/page5k.html")) == PAGE_SIZE
    for d, _, files in os.walk(root):
        os.chmod(d, 0o755)
        for name in files:
            os.chmod(os.path.join(d, name), 0o644)
    return root


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_listening(port, proc):
    deadline = time.time() + 20
    while time.time() < deadline:
        if proc.poll() is not None:
            raise RuntimeError("server exited: %r" % (proc.args,))
        try:
            socket.create_connection(("127.0.0.1", port), timeout=0.2).close()
            return
        except OSError:
            time.sleep(0.05)
    raise RuntimeError("server did not listen: %r" % (proc.args,))


class Server:
    def __init__(self, name, cmd, cwd, port, cpus, pids=None):
        self.name, self.port = name, port
        self.proc = subprocess.Popen(["taskset", "-c", cpus] + cmd, cwd=cwd,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_listening(port, self.proc)

    def rss_kib(self):
        """Resident set of the server and its children (nginx workers), in KiB."""
        total = 0
        for pid in [self.proc.pid] + children(self.proc.pid):
            with open("/proc/%d/status" % pid) as f:
                for line in f:
                    if line.startswith("VmRSS:"):
                        total += int(line.split()[1])
        return total

    def stop(self):
        self.proc.terminate()
        try:
            self.proc.wait(timeout=5)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()


def children(pid):
    try:
        with open("/proc/%d/task/%d/children" % (pid, pid)) as f:
            return [int(p) for p in f.read().split()]
    except OSError:
        return []


def nginx_conf(root, port, workers, folder):
    conf = os.path.join(folder, "nginx.conf")
    temp = lambda name: os.path.join(folder, name)  # noqa: E731
    with open(conf, "w") as f:
        f.write("""daemon off;
worker_processes %d;
worker_rlimit_nofile 20000;
pid %s;
error_log %s;
events { worker_connections 16000; }
http {
  access_log off;
  sendfile on;
  tcp_nopush on;
  keepalive_requests 1000000000;
  keepalive_timeout 3600s;
  types { text/html html; }
  client_body_temp_path %s; proxy_temp_path %s; fastcgi_temp_path %s;
  uwsgi_temp_path %s; scgi_temp_path %s;
  server { listen 127.0.0.1:%d; root %s; }
}
""" % (workers, temp("nginx.pid"), temp("error.log"), temp("body"), temp("proxy"),
            temp("fastcgi"), temp("uwsgi"), temp("scgi"), port, root))
    return conf


def wrk(url, cpus, threads, connections, duration, headers=()):
    out = subprocess.run(["taskset", "-c", cpus, "wrk", "-t%d" % threads, "-c%d" % connections,
                          "-d%ds" % duration, "--latency", url]
                         + [a for h in headers for a in ("-H", h)],
                         check=True, capture_output=True, text=True).stdout
    rps = float(re.search(r"Requests/sec:\s+([\d.]+)", out).group(1))
    m = re.search(r"99%\s+([\d.]+)(us|ms|s)\b", out)
    p99 = float(m.group(1)) * {"us": 0.001, "ms": 1.0, "s": 1000.0}[m.group(2)]
    if "Non-2xx" in out or "Socket errors" in out:
        raise RuntimeError("wrk saw errors against %s:\n%s" % (url, out))
    return rps, p99


def hold_idle(port, path, count):
    """Opens count connections, each completes one keep-alive request, and keeps them open."""
    request = ("GET %s HTTP/1.1\r\nHost: bench\r\n\r\n" % path).encode()
    socks = []
    sel = selectors.DefaultSelector()
    pending = {}
    for _ in range(count):
        s = socket.create_connection(("127.0.0.1", port))
        s.sendall(request)
        s.setblocking(False)
        pending[s] = b""
        sel.register(s, selectors.EVENT_READ)
        socks.append(s)
        # Drain answers as we go, so that no more than a few hundred are in flight.
        while len(pending) > 256:
            drain(sel, pending)
    while pending:
        drain(sel, pending)
    return socks


def release(socks):
    """Closes with a reset: no TIME_WAIT left behind to use up the loopback ports over rounds."""
    for s in socks:
        s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        s.close()


def still_open(s):
    """True when the server has not closed the connection (nothing readable, no EOF)."""
    try:
        return s.recv(1, socket.MSG_PEEK | socket.MSG_DONTWAIT) != b""
    except BlockingIOError:
        return True
    except OSError:
        return False


def drain(sel, pending):
    for key, _ in sel.select(timeout=10):
        s = key.fileobj
        data = s.recv(65536)
        if not data:
            raise RuntimeError("server closed an idle connection")
        pending[s] += data
        buf = pending[s]
        if b"\r\n\r\n" in buf:
            head, body = buf.split(b"\r\n\r\n", 1)
            length = int(re.search(rb"(?i)content-length:\s*(\d+)", head).group(1))
            if len(body) >= length:
                sel.unregister(s)
                del pending[s]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--duration", type=int, default=10)
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("--connections", type=int, default=256)
    ap.add_argument("--server-cpus", type=int, default=2)
    ap.add_argument("--load-cpus", type=int, default=4)
    ap.add_argument("--no-build", action="store_true")
    ap.add_argument("--nice", type=int, default=-10,
                    help="niceness of the servers and load generators (below 0 needs root), so "
                         "that other work on a shared host disturbs the figures less")
    args = ap.parse_args()

    cpus = sorted(os.sched_getaffinity(0))
    if len(cpus) < args.server_cpus + args.load_cpus:
        sys.exit("need %d CPUs" % (args.server_cpus + args.load_cpus))
    server_cpus = ",".join(map(str, cpus[: args.server_cpus]))
    load_cpus = ",".join(map(str, cpus[args.server_cpus: args.server_cpus + args.load_cpus]))

    ensure_nginx()
    if not args.no_build:
        build()
    try:
        os.nice(args.nice - os.nice(0))  # inherited by every server and wrk started below
    except PermissionError:
        print("cannot change niceness; measuring at %d" % os.nice(0), file=sys.stderr)
    root = fixture()
    work = tempfile.mkdtemp(prefix="varn-bench-nginx-")
    servers = {}
    try:
        bin_ = lambda folder, exe: os.path.join(REPO, folder, exe)  # noqa: E731
        for name, folder, exe in (("varn", "build-bench", "varn"),
                                  ("varn-route", "build-bench", "varn-bench-route")):
            port = free_port()
            servers[name] = Server(name, [bin_(folder, exe), str(port)], root, port, server_cpus)
        port = free_port()
        conf = nginx_conf(root, port, args.server_cpus, work)
        servers["nginx"] = Server("nginx", ["nginx", "-c", conf, "-p", work], root, port,
                                  server_cpus)

        static = "/app/pub/page5k.html"
        cases = [
            ("nginx static", "nginx", static),
            ("varn static", "varn", static),
            ("varn routed", "varn-route", "/"),
        ]
        wrk_threads = args.load_cpus
        results = {name: [] for name, _, _ in cases}
        for name, server, path in cases:  # warm-up
            wrk("http://127.0.0.1:%d%s" % (servers[server].port, path), load_cpus, wrk_threads,
                args.connections, 2)
        for r in range(args.rounds):
            for name, server, path in cases:
                res = wrk("http://127.0.0.1:%d%s" % (servers[server].port, path), load_cpus,
                          wrk_threads, args.connections, args.duration)
                results[name].append(res)
                print("round %d  %-32s %10.0f req/s  p99 %8.2f ms" % (r + 1, name, *res),
                      file=sys.stderr)

        med = {n: (statistics.median(x[0] for x in v), statistics.median(x[1] for x in v))
               for n, v in results.items()}
        ref = med["nginx static"][0]

        # Idle keep-alive connections: varn, and nginx as the reference for what the host and
        # the load generator lose by them alone.
        os.sched_setaffinity(0, [int(c) for c in load_cpus.split(",")])
        idle_results = {}
        for name in ("varn", "nginx"):
            srv = servers[name]
            url = "http://127.0.0.1:%d%s" % (srv.port, static)
            run_wrk = lambda: wrk(url, load_cpus, wrk_threads, args.connections, args.duration)[0]  # noqa: E731
            # Pairs of runs next to each other in time, without and with the idle connections,
            # so that a shared host's drifting load falls on both halves of each pair alike.
            before, after, alive = [], [], IDLE_CONNECTIONS
            rss_before = rss_idle = 0
            for r in range(args.rounds):
                before.append(run_wrk())
                if r == 0:
                    rss_before = srv.rss_kib()  # later rounds reuse what the first one grew
                idle = hold_idle(srv.port, static, IDLE_CONNECTIONS)
                time.sleep(1)
                if r == 0:
                    rss_idle = srv.rss_kib()
                after.append(run_wrk())
                # Every held connection is still open.
                alive = min(alive, sum(1 for s in idle if still_open(s)))
                release(idle)
                time.sleep(1)
            b, a = statistics.median(before), statistics.median(after)
            drop = statistics.median(1 - y / x for x, y in zip(before, after))
            idle_results[name] = (alive, rss_before, rss_idle, b, a, drop)
            print("idle %-6s held %d  RSS %d -> %d KiB  req/s %s -> %s" %
                  (name, alive, rss_before, rss_idle, before, after), file=sys.stderr)

        print()
        print("server CPUs %s, wrk CPUs %s (%d threads, %d connections), %d s x %d rounds, "
              "niceness %d, medians" % (server_cpus, load_cpus, wrk_threads, args.connections,
                                        args.duration, args.rounds, os.nice(0)))
        print()
        print("| case | req/s | p99 ms | ratio to nginx static |")
        print("|---|---:|---:|---:|")
        for name, _, _ in cases:
            rps, p99 = med[name]
            print("| %s | %.0f | %.2f | %.2f |" % (name, rps, p99, rps / ref))
        print()
        print("| %d idle keep-alive connections | varn | nginx |" % IDLE_CONNECTIONS)
        print("|---|---:|---:|")
        rows = [
            ("still open afterwards", lambda r: "%d" % r[0]),
            ("RSS without / with them (KiB)", lambda r: "%d / %d" % (r[1], r[2])),
            ("RSS per idle connection (KiB)", lambda r: "%.2f" % ((r[2] - r[1]) / IDLE_CONNECTIONS)),
            ("static req/s without / with them", lambda r: "%.0f / %.0f" % (r[3], r[4])),
            ("throughput drop (median of the pairs)", lambda r: "%.1f%%" % (100.0 * r[5])),
        ]
        for label, f in rows:
            print("| %s | %s | %s |" % (label, f(idle_results["varn"]), f(idle_results["nginx"])))
    finally:
        for s in servers.values():
            s.stop()
        shutil.rmtree(root, ignore_errors=True)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
