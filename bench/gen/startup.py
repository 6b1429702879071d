#!/usr/bin/env python3
"""Start-up time of the demo application: from starting the process until its port accepts.

startup.py VARN_BIN [RUNS]   run in the application root (the folder that holds app/).
One warm-up start first, so that image variants exist; then RUNS starts, each killed once its
port accepts a connection. Prints the minimum and the median in milliseconds.
"""
import os
import socket
import statistics
import subprocess
import sys
import time


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def start_once(binary):
    port = free_port()
    t0 = time.perf_counter()
    proc = subprocess.Popen([binary, str(port)], stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)
    try:
        while True:
            try:
                socket.create_connection(("127.0.0.1", port), timeout=1).close()
                return (time.perf_counter() - t0) * 1000
            except OSError:
                if proc.poll() is not None:
                    raise RuntimeError("varn exited with status %d" % proc.returncode)
                time.sleep(0.0005)
    finally:
        proc.kill()
        proc.wait()


def main():
    binary = os.path.abspath(sys.argv[1])
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 20
    start_once(binary)
    times = [start_once(binary) for _ in range(runs)]
    print("start-up: min %.1f ms, median %.1f ms over %d starts"
          % (min(times), statistics.median(times), runs))


if __name__ == "__main__":
    main()
