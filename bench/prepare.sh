# Sourced by the benchmark scripts that compare a Release benchmark with Node libraries:
# `bench_prepare DIR TARGET` installs DIR's package-lock.json, configures build-bench/ when
# needed and builds TARGET; sets root (the repository) and out (a scratch directory removed on
# exit).
bench_prepare() {
  local dir=$1 target=$2
  root=$(cd "$dir/../.." && pwd)
  (cd "$dir" && npm ci --no-audit --no-fund --loglevel=error >/dev/null)
  [ -f "$root/build-bench/build.ninja" ] ||
    cmake -S "$root" -B "$root/build-bench" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVARN_BENCH=ON >/dev/null
  out=$(mktemp -d)
  trap 'rm -rf "$out"' EXIT
  cmake --build "$root/build-bench" -j3 --target "$target" >"$out/build.log" 2>&1 ||
    { cat "$out/build.log"; exit 1; }
}
