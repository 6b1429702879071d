#!/usr/bin/env bash
# One run of the template comparison: this engine (bench_render of the Release bench build)
# and handlebars on the same page, each pinned to the same single core, in ROUNDS alternating
# rounds; the best round of each counts (the machine is shared: the best is the least
# disturbed), then the ratios.
# Usage: bench/render/run.sh [BUILD_DIR] [CPU] [ROUNDS]
# (defaults: build-bench, the CPU that was idlest over one second, 8 rounds)
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
build="${1:-$root/build-bench}"
cpu="${2:-}"
rounds="${3:-8}"
if [ -z "$cpu" ]; then
  cpu=$(python3 - <<'PY'
import time
def snap():
    return {l.split()[0]: list(map(int, l.split()[1:])) for l in open("/proc/stat")
            if l.startswith("cpu") and l[3] != " "}
a = snap(); time.sleep(1); b = snap()
busy = {k: 1 - ((b[k][3] + b[k][4]) - (a[k][3] + a[k][4])) / max(1, sum(b[k]) - sum(a[k])) for k in a}
print(min(busy, key=busy.get)[3:])
PY
)
fi
echo "pinned to CPU $cpu"
"$here/install.sh"
out="$build/bench/render/page"
python3 "$here/gen_page.py" "$out"
results=()
for ((i = 0; i < rounds; i++)); do
  results+=("$(BENCH_PAGE_DIR="$out" taskset -c "$cpu" "$build/bench/render/bench_render" \
    --benchmark_format=json --benchmark_min_time=0.5 2>/dev/null | tr -d '\n')")
  results+=("$(taskset -c "$cpu" node "$here/bench_handlebars.mjs" "$out" 0.5)")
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
