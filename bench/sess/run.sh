#!/usr/bin/env bash
# Session benchmark in one run: installs the Node reference libraries (package-lock.json), builds
# the Release benchmark, runs both on the same single core and prints the figures with ratios.
# CORE=n picks the core (default 1); BENCH_SECONDS=s the time per measurement (default 2).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
core=${CORE:-1}
secs=${BENCH_SECONDS:-2}
export BENCH_SECONDS=$secs

. "$here/../prepare.sh"
bench_prepare "$here" bench_sess
taskset -c "$core" "$root/build-bench/bench/sess/bench_sess" --benchmark_min_time="$secs" \
  --benchmark_format=json >"$out/cpp.json"
taskset -c "$core" node "$here/node_bench.mjs" >"$out/node.json"

python3 - "$out/cpp.json" "$out/node.json" <<'PY'
import json, sys
cpp = {b["name"]: b["items_per_second"] for b in json.load(open(sys.argv[1]))["benchmarks"]}
node = json.load(open(sys.argv[2]))
floor = cpp["BM_FloorTwoHmac"]
ed = cpp["BM_EncodeDecodeGuest"]
fastest = max(node.values())
rows = [("floor: two HMAC-SHA256 (keyed context reused)", floor),
        ("two one-shot HMAC() calls", cpp["BM_TwoOneShotHmac"]),
        ("Encode + Decode of the guest token", ed),
        ("session middleware, cookie in, cookie out", cpp["BM_SessionMiddleware"])]
rows += [("Node %s sign + verify" % k, v) for k, v in node.items()]
for name, v in rows:
    print("%-48s %12.0f /s" % (name, v))
print("Encode+Decode / floor:            %.2f (target >= 0.5)" % (ed / floor))
print("Encode+Decode / fastest Node lib: %.1f (target >= 5)" % (ed / fastest))
print("middleware / fastest Node lib:    %.1f" % (cpp["BM_SessionMiddleware"] / fastest))
PY
