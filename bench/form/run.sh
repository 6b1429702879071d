#!/usr/bin/env bash
# Form parsing benchmark in one run: installs busboy (package-lock.json), builds the Release
# benchmark, writes the two bodies, parses them with both on the same single core in ROUNDS
# alternating rounds, and prints the best round of each (the machine is shared: the best is the
# least disturbed) with the ratios. CORE=n picks the core (default 1); BENCH_SECONDS=s the time
# per measurement (default 2); ROUNDS=n (default 3).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
core=${CORE:-1}
secs=${BENCH_SECONDS:-2}
rounds=${ROUNDS:-3}
export BENCH_SECONDS=$secs

. "$here/../prepare.sh"
bench_prepare "$here" bench_form
for r in $(seq "$rounds"); do
  FORM_BODIES_DIR=$out taskset -c "$core" "$root/build-bench/bench/form/bench_form" \
    --benchmark_min_time="$secs" --benchmark_format=json >"$out/cpp.$r.json"
  taskset -c "$core" node "$here/busboy_bench.mjs" "$out" >"$out/node.$r.json"
done

python3 - "$out" "$rounds" <<'PY'
import json, sys
cpp, node = {}, {}
for r in range(1, int(sys.argv[2]) + 1):
    for b in json.load(open("%s/cpp.%d.json" % (sys.argv[1], r)))["benchmarks"]:
        cpp[b["name"]] = max(cpp.get(b["name"], 0), b["bytes_per_second"])
    for k, v in json.load(open("%s/node.%d.json" % (sys.argv[1], r))).items():
        node[k] = max(node.get(k, 0), v)
rows = [("1 MiB urlencoded, 500 fields", cpp["BM_Urlencoded1MiB"], node["urlencoded"]),
        ("1 MiB multipart, 20 fields + 900 KB file", cpp["BM_Multipart1MiBWithFile"], node["multipart"])]
print("| body | varn MB/s | busboy MB/s | varn / busboy |")
print("|---|---:|---:|---:|")
for name, v, b in rows:
    print("| %s | %.0f | %.0f | %.1f× |" % (name, v / 1e6, b / 1e6, v / b))
print("(targets: varn >= 500 MB/s, >= 5x busboy)")
PY
