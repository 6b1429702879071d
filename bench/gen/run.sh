#!/usr/bin/env bash
# Generator benchmarks in one run: the style functions against the node reference on the same
# 1 MB corpus, GeneratePages over 1,000 components of 5 KB and its regeneration after one edit,
# the demo application's start-up, and development mode's edit-to-page time on the demo.
# Usage (from the repository root, after `make bench`): bench/gen/run.sh [CPU]
set -euo pipefail
cd "$(dirname "$0")/../.."
cpu=${1:-0}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
[ -d bench/gen/node_modules ] || bench/gen/install.sh >/dev/null

python3 ../shared/bench/gen_corpus.py css "$work/corpus.css" 1 >/dev/null
python3 bench/gen/make_app.py "$work/app1000" 1000 5120

echo "== style functions (one core: $cpu)"
VARN_CSS_CORPUS="$work/corpus.css" taskset -c "$cpu" build-bench/bench/gen/bench_gen \
  --benchmark_filter='StyleChain|ToRuleList|NestedMedia' | tee "$work/style.txt"
taskset -c "$cpu" node bench/gen/vue_style.mjs "$work/corpus.css" 5 | tee "$work/vue.txt"
ours=$(awk '/^BM_StyleChain/ { for (i = 1; i <= NF; i++) if ($i ~ /^bytes_per_second=/) {
  v = $i; sub("bytes_per_second=", "", v); u = substr(v, length(v) - 2); sub(/[kMG]\/s$/, "", v);
  print v * (u == "M/s" ? 1.048576 : u == "G/s" ? 1073.741824 : 0.001024) } }' "$work/style.txt")
ref=$(awk '{ print $(NF-1) }' "$work/vue.txt")
awk -v a="$ours" -v b="$ref" 'BEGIN { printf "style chain %.1f MB/s vs reference %.2f MB/s: %.0fx\n", a, b, a / b }'

echo "== GeneratePages and a regeneration after one edit, 1,000 components of 5 KB (one core: $cpu)"
VARN_GEN_APP="$work/app1000" taskset -c "$cpu" build-bench/bench/gen/bench_gen \
  --benchmark_filter='GeneratePages|Regenerate'

echo "== demo application start-up, generation included (one core: $cpu)"
taskset -c "$cpu" python3 bench/gen/startup.py build-bench/varn 20

echo "== development mode: demo template edit to new page served (one core: $cpu)"
taskset -c "$cpu" python3 bench/dev/edit_latency.py build-bench/varn 30
