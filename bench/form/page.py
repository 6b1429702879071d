#!/usr/bin/env python3
"""The routed page before and after a change, side by side: the demo's "/" (session middleware,
a valid token cookie, the home template) from two builds of varn, driven by wrk.

Exports each revision with `git archive` into a temporary directory, builds its Release varn
there, and starts each binary in its own tree (it generates its pages at start-up). Both servers
run on the same --server-cpus; wrk on other CPUs. In each round the two take turns; medians of
--rounds are reported with the ratio after / before, of the throughput and of the server's CPU
time per request (user + system, from /proc), which a busy host disturbs much less than the
throughput.

Usage: bench/form/page.py BEFORE AFTER [--duration 3] [--rounds 12] [--server-cpus 2]
                          [--load-cpus 4] [--connections 128]
"""
import argparse
import importlib.util
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile

REPO = os.path.abspath(os.path.join(os.path.dirname(__file__), "../.."))
sys.path.insert(0, os.path.join(REPO, "tests/integration"))
import varnproc  # noqa: E402

# The HTTP benchmark's helpers: the pinned server, wrk and its figures.
_spec = importlib.util.spec_from_file_location("http_bench", os.path.join(REPO, "bench/http/run.py"))
http_bench = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(http_bench)


def build(rev, work):
    """The tree of rev under work, with its Release varn built in it; returns the tree."""
    tree = os.path.join(work, rev)
    os.makedirs(tree)
    archive = subprocess.run(["git", "-C", REPO, "archive", rev], check=True, capture_output=True).stdout
    subprocess.run(["tar", "-x", "-C", tree], input=archive, check=True)
    http_bench.sh(["cmake", "-S", tree, "-B", os.path.join(tree, "build"), "-G", "Ninja",
                   "-DCMAKE_BUILD_TYPE=Release"], stdout=subprocess.DEVNULL)
    http_bench.sh(["cmake", "--build", os.path.join(tree, "build"), "-j", "4", "--target", "varn"],
                  stdout=subprocess.DEVNULL)
    return tree


def cpu_seconds(pid):
    """User plus system time of a process so far, in seconds."""
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("before")
    ap.add_argument("after")
    ap.add_argument("--duration", type=int, default=3)
    ap.add_argument("--rounds", type=int, default=12)
    ap.add_argument("--server-cpus", type=int, default=2)
    ap.add_argument("--load-cpus", type=int, default=4)
    ap.add_argument("--connections", type=int, default=128)
    args = ap.parse_args()

    cpus = sorted(os.sched_getaffinity(0))
    need = args.server_cpus + args.load_cpus
    if len(cpus) < need:
        sys.exit("need %d CPUs, have %d" % (need, len(cpus)))
    server_cpus = ",".join(map(str, cpus[:args.server_cpus]))
    load_cpus = ",".join(map(str, cpus[args.server_cpus:need]))
    os.environ["VARN_SECRET"] = "bench-page-secret"  # inherited by both servers

    work = tempfile.mkdtemp(prefix="varn-bench-page-")
    servers = []
    try:
        names = {"before": args.before, "after": args.after}
        for label, rev in names.items():
            tree = build(rev, work)
            port = varnproc.free_port()
            servers.append((label, http_bench.Server(
                label, [os.path.join(tree, "build/varn"), str(port)], tree, port, server_cpus)))
        results = {label: [] for label, _ in servers}
        for label, s in servers:
            first = varnproc.ask(s.port, "GET", "/")
            if first.status != 200 or b"<html" not in first.body.lower():
                sys.exit("%s: GET / answered %d" % (label, first.status))
            token = re.match(r"VarnToken=([^;]+);", first.header("Set-Cookie")).group(1)
            s.headers = ["Cookie: VarnToken=" + token]
            http_bench.wrk("http://127.0.0.1:%d/" % s.port, load_cpus, args.load_cpus,
                           args.connections, 2, s.headers)  # warm-up
        for r in range(args.rounds):
            for label, s in servers:
                cpu = cpu_seconds(s.proc.pid)
                rps, p99 = http_bench.wrk("http://127.0.0.1:%d/" % s.port, load_cpus, args.load_cpus,
                                          args.connections, args.duration, s.headers)
                us = (cpu_seconds(s.proc.pid) - cpu) * 1e6 / (rps * args.duration)
                results[label].append((rps, p99, us))
                print("round %d  %-6s %10.0f req/s  p99 %7.2f ms  %6.1f us CPU/request"
                      % (r + 1, label, rps, p99, us), file=sys.stderr)
        med = {k: tuple(statistics.median(x[i] for x in v) for i in range(3))
               for k, v in results.items()}
        print()
        print("GET / with a session cookie; servers on CPUs %s, wrk on %s (%d threads, %d "
              "connections); %d s x %d rounds, medians" % (server_cpus, load_cpus, args.load_cpus,
                                                          args.connections, args.duration, args.rounds))
        print()
        print("| build | revision | req/s | p99 ms | CPU µs per request |")
        print("|---|---|---:|---:|---:|")
        for label, _ in servers:
            print("| %s | %s | %.0f | %.2f | %.1f |" % (label, names[label], *med[label]))
        print()
        for i, what in ((0, "req/s"), (2, "CPU per request")):
            pairs = [a[i] / b[i] for a, b in zip(results["after"], results["before"])]
            print("- after / before, %s: %.3f of the medians; the rounds' ratios: median %.3f, "
                  "range %.3f to %.3f" % (what, med["after"][i] / med["before"][i],
                                          statistics.median(pairs), min(pairs), max(pairs)))
    finally:
        for _, s in servers:
            s.stop()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
