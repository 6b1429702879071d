#!/usr/bin/env bash
# Form parsing benchmark in one run: installs busboy (package-lock.json), builds the Release
# benchmark, writes the two bodies, parses them with both on the same single core and prints
# the figures with ratios. CORE=n picks the core (default 1); BENCH_SECONDS=s the time per
# measurement (default 2).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
core=${CORE:-1}
secs=${BENCH_SECONDS:-2}
export BENCH_SECONDS=$secs

. "$here/../prepare.sh"
bench_prepare "$here" bench_form
FORM_BODIES_DIR=$out taskset -c "$core" "$root/build-bench/bench/form/bench_form" \
  --benchmark_min_time="$secs" --benchmark_repetitions=3 --benchmark_report_aggregates_only=true \
  --benchmark_format=json >"$out/cpp.json"
taskset -c "$core" node "$here/busboy_bench.mjs" "$out" >"$out/node.json"

python3 - "$out/cpp.json" "$out/node.json" <<'PY'
import json, sys
cpp = {b["run_name"]: b["bytes_per_second"] for b in json.load(open(sys.argv[1]))["benchmarks"]
       if b.get("aggregate_name") == "median"}
node = json.load(open(sys.argv[2]))
rows = [("1 MiB urlencoded, 500 fields", cpp["BM_Urlencoded1MiB"], node["urlencoded"]),
        ("1 MiB multipart, 20 fields + 900 KB file", cpp["BM_Multipart1MiBWithFile"], node["multipart"])]
print("| body | varn MB/s | busboy MB/s | varn / busboy |")
print("|---|---:|---:|---:|")
for name, v, b in rows:
    print("| %s | %.0f | %.0f | %.1f× |" % (name, v / 1e6, b / 1e6, v / b))
print("(targets: varn >= 500 MB/s, >= 5x busboy)")
PY
