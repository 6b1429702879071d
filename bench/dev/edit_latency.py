#!/usr/bin/env python3
"""Development mode: time from a template edit to the new page being served.

edit_latency.py VARN_BIN [RUNS]   run from the repository root.
Copies the demo application (app/) into a temporary folder, starts VARN_BIN there with
VARN_DEV=1, and RUNS times writes a new heading into app/route/home/index.tpl, then asks for "/"
in a loop until the page holds it. The time counts from just before the write. The server's own
"regenerated in X ms" lines give the regeneration alone (after the 50 ms quiet window).
"""
import os
import re
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import time
import urllib.request


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def get(port):
    with urllib.request.urlopen("http://127.0.0.1:%d/" % port, timeout=5) as r:
        return r.read().decode()


def main():
    binary = os.path.abspath(sys.argv[1])
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 30
    root = tempfile.mkdtemp(prefix="varn-bench-dev-")
    shutil.copytree("app", os.path.join(root, "app"))
    tpl = os.path.join(root, "app/route/home/index.tpl")
    with open(tpl) as f:
        original = f.read()
    log = open(os.path.join(root, "log"), "w+")
    port = free_port()
    env = dict(os.environ, VARN_DEV="1", VARN_SECRET="bench")
    proc = subprocess.Popen([binary, str(port)], cwd=root, env=env, stdout=log,
                            stderr=subprocess.STDOUT)
    try:
        while True:
            try:
                get(port)
                break
            except OSError:
                time.sleep(0.01)
        times = []
        for i in range(runs + 1):
            marker = "Varn edit %d" % i
            t0 = time.perf_counter()
            with open(tpl, "w") as f:
                f.write(original.replace("<h1>Varn</h1>", "<h1>%s</h1>" % marker))
            while marker not in get(port):
                pass
            if i > 0:  # the first edit warms the caches
                times.append((time.perf_counter() - t0) * 1000)
            time.sleep(0.2)
        log.seek(0)
        regen = [float(m) for m in re.findall(r"regenerated in ([0-9.]+) ms", log.read())][1:]
        print("edit to new page: min %.1f ms, median %.1f ms, max %.1f ms over %d edits"
              % (min(times), statistics.median(times), max(times), runs))
        print("regeneration alone: min %.1f ms, median %.1f ms, max %.1f ms"
              % (min(regen), statistics.median(regen), max(regen)))
    finally:
        proc.kill()
        proc.wait()
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()
