#!/usr/bin/env python3
"""LoadHTML against htmlparser2 and the memchr floor, in alternating runs on one corpus.

Usage: compare.py BENCH_DOM CORPUS [ROUNDS]   (default 5 rounds)

The machine is shared, so each round runs both sides back to back and the ratio is taken per
round; the report gives every round and the median ratios. Run install-htmlparser2.sh first.
"""
import json
import os
import re
import statistics
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))


def ours(bench, corpus, name):
    out = subprocess.run(
        [bench, "--benchmark_filter=^%s$" % name, "--benchmark_min_time=0.5",
         "--benchmark_format=json"],
        env=dict(os.environ, DOM_CORPUS=corpus), check=True, capture_output=True, text=True).stdout
    run = json.loads(out)["benchmarks"][0]
    return run["bytes_per_second"] / 1048576


def reference(corpus):
    out = subprocess.run(["node", os.path.join(HERE, "node", "htmlparser2_bench.mjs"), corpus],
                         check=True, capture_output=True, text=True).stdout
    return {m.group(1): float(m.group(2))
            for m in re.finditer(r"^(\w+): median [\d.]+ ms, ([\d.]+) MB/s", out, re.M)}


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    bench, corpus = sys.argv[1], sys.argv[2]
    rounds = int(sys.argv[3]) if len(sys.argv) > 3 else 5
    vs_parser, vs_parser_free, vs_floor = [], [], []
    for k in range(rounds):
        load = ours(bench, corpus, "BM_LoadHTML")
        load_free = ours(bench, corpus, "BM_LoadHTMLAndFree")
        floor = ours(bench, corpus, "BM_MemchrFloor")
        ref = reference(corpus)
        vs_parser.append(load / ref["Parser"])
        vs_parser_free.append(load_free / ref["Parser"])
        vs_floor.append(floor / load_free)
        print("round %d: LoadHTML %.1f MB/s (with freeing %.1f), memchr floor %.1f MB/s,"
              " htmlparser2 Parser %.1f MB/s, parseDocument %.1f MB/s"
              % (k + 1, load, load_free, floor, ref["Parser"], ref["parseDocument"]))
    print("median over %d rounds: LoadHTML %.1fx htmlparser2 Parser (lowest round %.1fx);"
          " with freeing %.1fx (lowest %.1fx); with freeing 1/%.1f of the memchr floor"
          " (lowest round 1/%.1f)"
          % (rounds, statistics.median(vs_parser), min(vs_parser),
             statistics.median(vs_parser_free), min(vs_parser_free),
             statistics.median(vs_floor), max(vs_floor)))

if __name__ == "__main__":
    main()
