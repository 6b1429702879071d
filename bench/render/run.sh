#!/usr/bin/env bash
# One run of the template comparison: this engine (bench_render of the Release bench build)
# and handlebars on the same page, each pinned to the same single core, in ROUNDS alternating
# rounds; the best round of each counts (the machine is shared: the best is the least
# disturbed), then the ratios.
# Usage: bench/render/run.sh [BUILD_DIR] [CPU] [ROUNDS]   (defaults: build-bench, 1, 3)
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
build="${1:-$root/build-bench}"
cpu="${2:-1}"
rounds="${3:-3}"
"$here/install.sh"
out="$build/bench/render/page"
python3 "$here/gen_page.py" "$out"
results=()
for ((i = 0; i < rounds; i++)); do
  results+=("$(BENCH_PAGE_DIR="$out" taskset -c "$cpu" "$build/bench/render/bench_render" \
    --benchmark_format=json 2>/dev/null | tr -d '\n')")
  results+=("$(taskset -c "$cpu" node "$here/bench_handlebars.mjs" "$out" 1)")
done
python3 - "${results[@]}" <<'PY'
import json, sys
best = {}
for text in sys.argv[1:]:
    r = json.loads(text)
    if "benchmarks" in r:
        for b in r["benchmarks"]:
            name = b["name"].split("/")[0]
            rate = b.get("renders/s", b.get("calls/s"))
            best[name] = max(best.get(name, 0), rate)
    else:
        best["node"] = max(best.get("node", 0), r["renders_per_s"])
        engine = r["engine"]
ref = best["node"]
print("%-22s %12s %8s" % ("per second, one core", "best", "ratio"))
print("%-22s %12.0f %8s" % (engine, ref, "1.0x"))
for name in ("BM_Template", "BM_Execute"):
    print("%-22s %12.0f %7.1fx" % ("varn " + name, best[name], best[name] / ref))
print("%-22s %12.0f" % ("stat(2) calls", best["BM_Stat"]))
PY
