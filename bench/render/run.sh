#!/usr/bin/env bash
# One run of the template comparison: this engine (bench_render of the Release bench build)
# and handlebars on the same page, each pinned to the same single core, then the ratio.
# Usage: bench/render/run.sh [BUILD_DIR] [CPU]   (defaults: build-bench, CPU 1)
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
build="${1:-$root/build-bench}"
cpu="${2:-1}"
"$here/install.sh"
out="$build/bench/render/page"
python3 "$here/gen_page.py" "$out"
cpp=$(BENCH_PAGE_DIR="$out" taskset -c "$cpu" "$build/bench/render/bench_render" \
  --benchmark_format=json 2>/dev/null)
node=$(taskset -c "$cpu" node "$here/bench_handlebars.mjs" "$out" 2)
python3 - "$cpp" "$node" <<'PY'
import json, sys
cpp = json.loads(sys.argv[1])
node = json.loads(sys.argv[2])
rate = {b["name"].split("/")[0]: b["renders/s"] for b in cpp["benchmarks"]}
ref = node["renders_per_s"]
print("%-28s %12s %8s" % ("", "renders/s", "ratio"))
print("%-28s %12.0f %8s" % (node["engine"], ref, "1.0x"))
for name in ("BM_Template", "BM_Execute"):
    print("%-28s %12.0f %7.1fx" % ("varn " + name, rate[name], rate[name] / ref))
PY
