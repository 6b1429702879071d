#!/usr/bin/env bash
# clang-tidy with the root's .clang-tidy over every source of pkg/ and app/, in parallel, with
# the compile commands of build/. A header's findings are shown once however many files include
# it. Fails when a check that .clang-tidy counts as an error fires (cognitive complexity only
# warns). `scripts/lint.sh pkg/varn/mux.cpp ...` checks those files alone.
set -euo pipefail
cd "$(dirname "$0")/.."
tidy=${CLANG_TIDY:-clang-tidy-16}
build=${BUILD_DIR:-build}
jobs=${JOBS:-$(nproc)}
[ -f "$build/compile_commands.json" ] ||
  { echo "lint: $build/compile_commands.json is missing: configure the build first" >&2; exit 2; }

if [ $# -gt 0 ]; then files=("$@"); else mapfile -t files < <(git ls-files 'pkg/*.cpp' 'app/*.cpp'); fi
out=$(mktemp)
trap 'rm -f "$out"' EXIT
status=0
printf '%s\n' "${files[@]}" | xargs -P "$jobs" -n 1 "$tidy" -p "$build" --quiet >"$out" 2>/dev/null ||
  status=$?

# One line per finding: file:line:col: kind: message [check].
findings=$(grep -E '^[^ ]+:[0-9]+:[0-9]+: (warning|error): ' "$out" | sed "s|^$PWD/||" | sort -u || true)
[ -n "$findings" ] && printf '%s\n' "$findings"
errors=$(grep -c ': error: ' <<<"$findings" || true)
warnings=$(grep -c ': warning: ' <<<"$findings" || true)
echo "lint: ${#files[@]} files, $errors errors, $warnings warnings"
[ "$status" -eq 0 ] && [ "$errors" -eq 0 ]
