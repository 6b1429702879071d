#!/usr/bin/env python3
"""Scale-out benchmark: three varn instances behind nginx against one instance, serving the demo's
"/" to a visitor with a session (a valid token cookie), driven by wrk.

Builds the Release binary (build-bench/varn), copies the demo's app/ to a temporary directory and
generates it once (VARN_GENERATE=only); every instance then serves that copy with
VARN_GENERATE=skip and one VARN_SECRET. CPUs (taskset), all disjoint:
  - instance k on its own --instance-cpus CPUs (2), so one event loop thread per CPU;
  - nginx (as many workers as CPUs) on its own --nginx-cpus;
  - wrk on the --load-cpus.
Cases, taking turns in each round (--rounds, medians reported):
  - one instance, direct;
  - the same instance behind nginx (what the proxy costs);
  - three instances behind nginx;
  - three instances direct, one wrk each (what the instances give without the proxy).

Usage: bench/deploy/run.py [--duration 10] [--rounds 3] [--connections 192] [--no-build]
"""
import argparse
import concurrent.futures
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
import nginxproc  # noqa: E402
import varnproc  # noqa: E402

# The HTTP benchmark's helpers: the pinned server, wrk and its figures.
_spec = importlib.util.spec_from_file_location("http_bench", os.path.join(REPO, "bench/http/run.py"))
http_bench = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(http_bench)

VARN = os.path.join(REPO, "build-bench/varn")


def deployment():
    """A copy of the demo's app/, generated once."""
    root = tempfile.mkdtemp(prefix="varn-bench-deploy-")
    shutil.copytree(os.path.join(REPO, "app"), os.path.join(root, "app"),
                    ignore=shutil.ignore_patterns("*.gen.*", "*.webp"))
    subprocess.run([VARN], cwd=root, check=True, stdout=subprocess.DEVNULL,
                   env=dict(os.environ, VARN_GENERATE="only"))
    return root


def cpu_list(cpus):
    return ",".join(map(str, cpus))


def steal_and_total(cpus):
    """Steal (time the hypervisor gave to other guests) and all time of these CPUs so far, in
    clock ticks, from /proc/stat."""
    steal = total = 0
    with open("/proc/stat") as f:
        for line in f:
            name, *ticks = line.split()
            if name.startswith("cpu") and name[3:].isdigit() and int(name[3:]) in cpus:
                ticks = [int(t) for t in ticks[:8]]
                steal, total = steal + ticks[7], total + sum(ticks)
    return steal, total


def cpu_seconds(pids):
    """User and system CPU time the processes have used so far."""
    total = 0
    for pid in pids:
        with open("/proc/%d/stat" % pid) as f:
            fields = f.read().rsplit(")", 1)[1].split()
        total += int(fields[11]) + int(fields[12])
    return total / os.sysconf("SC_CLK_TCK")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--duration", type=int, default=10)
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("--connections", type=int, default=192)
    ap.add_argument("--instance-cpus", type=int, default=2)
    ap.add_argument("--nginx-cpus", type=int, default=4)
    ap.add_argument("--load-cpus", type=int, default=4)
    ap.add_argument("--no-build", action="store_true")
    ap.add_argument("--nice", type=int, default=-10,
                    help="niceness of the servers and wrk (below 0 needs root), so that other "
                         "work on a shared host disturbs the figures less")
    args = ap.parse_args()

    cpus = sorted(os.sched_getaffinity(0))
    n = args.instance_cpus
    need = 3 * n + args.nginx_cpus + args.load_cpus
    if len(cpus) < need:
        sys.exit("need %d CPUs, have %d" % (need, len(cpus)))
    instance_cpus = [cpu_list(cpus[k * n:(k + 1) * n]) for k in range(3)]
    nginx_cpus = cpu_list(cpus[3 * n:3 * n + args.nginx_cpus])
    load_cpus = cpu_list(cpus[3 * n + args.nginx_cpus:need])
    bench_cpus = set(cpus[:need])

    if not args.no_build:
        http_bench.sh(["cmake", "-S", REPO, "-B", os.path.join(REPO, "build-bench"), "-G", "Ninja",
                       "-DCMAKE_BUILD_TYPE=Release", "-DVARN_BENCH=ON"], stdout=subprocess.DEVNULL)
        http_bench.sh(["cmake", "--build", os.path.join(REPO, "build-bench"), "-j", "3",
                       "--target", "varn"], stdout=subprocess.DEVNULL)
    try:
        os.nice(args.nice - os.nice(0))  # inherited by every server and wrk started below
    except PermissionError:
        print("cannot change niceness; measuring at %d" % os.nice(0), file=sys.stderr)
    # Inherited by every instance: serve the generated copy, one secret for all.
    os.environ.update(VARN_GENERATE="skip", VARN_SECRET="bench-deploy-secret")
    root = deployment()
    servers, proxies = [], []
    try:
        for k in range(3):
            port = varnproc.free_port()
            servers.append(http_bench.Server("varn%d" % k, [VARN, str(port)], root, port,
                                             instance_cpus[k]))
        for upstreams in ([servers[0].port], [s.port for s in servers]):
            proxies.append(nginxproc.Nginx(varnproc.free_port(), upstreams, args.nginx_cpus,
                                           prefix=["taskset", "-c", nginx_cpus]).__enter__())
        first = varnproc.ask(servers[0].port, "GET", "/")
        token = re.match(r"VarnToken=([^;]+);", first.header("Set-Cookie")).group(1)
        cookie = ["Cookie: VarnToken=" + token]

        # A case is the ports that wrk loads at once, one wrk each, sharing the connections.
        cases = [("one instance, direct", [servers[0].port]),
                 ("one instance behind nginx", [proxies[0].port]),
                 ("three instances behind nginx", [proxies[1].port]),
                 ("three instances, direct (three wrk)", [s.port for s in servers])]
        threads = args.load_cpus
        varn_pids = [s.proc.pid for s in servers]
        nginx_pids = [pid for p in proxies for pid in [p.proc.pid] + http_bench.children(p.proc.pid)]

        def run(ports, seconds):
            """req/s, p99 ms (the worst wrk's), and the CPU milliseconds per request of varn and
            of nginx."""
            before = cpu_seconds(varn_pids), cpu_seconds(nginx_pids)
            stolen = steal_and_total(bench_cpus)
            share = len(ports)
            with concurrent.futures.ThreadPoolExecutor(share) as pool:
                figures = list(pool.map(lambda port: http_bench.wrk(
                    "http://127.0.0.1:%d/" % port, load_cpus, max(1, threads // share),
                    args.connections // share, seconds, cookie), ports))
            rps, p99 = sum(f[0] for f in figures), max(f[1] for f in figures)
            used = cpu_seconds(varn_pids) - before[0], cpu_seconds(nginx_pids) - before[1]
            steal, total = (b - a for a, b in zip(stolen, steal_and_total(bench_cpus)))
            return (rps, p99, 1000 * used[0] / (rps * seconds), 1000 * used[1] / (rps * seconds),
                    100 * steal / max(total, 1))

        for _, ports in cases:  # warm-up
            run(ports, 2)
        results = {name: [] for name, _ in cases}
        for r in range(args.rounds):
            for name, ports in cases:
                res = run(ports, args.duration)
                results[name].append(res)
                print("round %d  %-36s %10.0f req/s  p99 %8.2f ms  CPU ms/req varn %.4f nginx "
                      "%.4f  steal %.0f%%" % (r + 1, name, *res), file=sys.stderr)
        med = {name: tuple(statistics.median(x[i] for x in v) for i in range(5))
               for name, v in results.items()}
        one = med["one instance, direct"][0]

        print()
        print("instances on CPUs %s; nginx (%d workers) on %s; wrk on %s (%d threads, %d "
              "connections); %d s x %d rounds, niceness %d, medians; GET / with a session cookie"
              % (" / ".join(instance_cpus), args.nginx_cpus, nginx_cpus, load_cpus, threads,
                 args.connections, args.duration, args.rounds, os.nice(0)))
        print()
        print("| case | req/s | p99 ms | against one instance, direct | CPU µs per request: "
              "varn / nginx | steal |")
        print("|---|---:|---:|---:|---:|---:|")
        for name, _ in cases:
            rps, p99, varn_ms, nginx_ms, steal = med[name]
            print("| %s | %.0f | %.2f | %.2f× | %.1f / %.1f | %.0f%% |"
                  % (name, rps, p99, rps / one, 1000 * varn_ms, 1000 * nginx_ms, steal))
        print()
        three = med["three instances behind nginx"]
        behind = med["one instance behind nginx"]
        print("- three instances behind nginx / one instance direct: %.2f×" % (three[0] / one))
        print("- three instances direct / one instance direct: %.2f×"
              % (med["three instances, direct (three wrk)"][0] / one))
        print("- nginx in front of one instance: %.1f%% of the direct throughput (%+.1f%%), "
              "and %.1f µs of nginx CPU per request" % (100 * behind[0] / one,
                                                       100 * (behind[0] / one - 1),
                                                       1000 * behind[3]))
        # What the CPUs allow once nothing else competes for them: each part's CPUs over its CPU
        # time per request, the slowest part bounding.
        bound = lambda cpus, ms: 1000 * cpus / ms  # noqa: E731
        instances, front = bound(3 * n, three[2]), bound(args.nginx_cpus, three[3])
        single = bound(n, med["one instance, direct"][2])
        print("- CPU bound of the three-instance set-up: %.0f req/s (instances %.0f, nginx %.0f), "
              "%.2f× one instance's %.0f" % (min(instances, front), instances, front,
                                            min(instances, front) / single, single))
    finally:
        for p in proxies:
            p.__exit__(None, None, None)
        for s in servers:
            s.stop()
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()
