#!/usr/bin/env bash
# `make dev`: the server in development mode (VARN_DEV=1) on PORT, rebuilt and restarted on the
# same port when a C++ source of app/ or pkg/ changes. Templates, styles, scripts and images
# need no restart: the server regenerates them itself and the open pages reload.
set -uo pipefail
cd "$(dirname "$0")/.."
port="${1:-3000}"
build="${BUILD_DIR:-build}"
jobs="${JOBS:-$(nproc)}"
server=""

start() {
  VARN_DEV=1 "$build/varn" "$port" &
  server=$!
}

# SIGTERM first, so that requests in flight can finish; a server that lingers is killed.
stop() {
  [ -n "$server" ] || return 0
  kill -TERM "$server" 2>/dev/null
  for _ in $(seq 20); do kill -0 "$server" 2>/dev/null || break; sleep 0.1; done
  kill -KILL "$server" 2>/dev/null
  wait "$server" 2>/dev/null
  server=""
}

coproc WATCH { exec inotifywait -q -m -r -e close_write,moved_to,delete --format '%w%f' app pkg; }
watcher=$WATCH_PID
trap 'stop; kill "$watcher" 2>/dev/null; exit 0' INT TERM
start
while read -r path <&"${WATCH[0]}"; do
  case "$path" in *.cpp | *.cc | *.h | *.hpp | */CMakeLists.txt) ;; *) continue ;; esac
  # A save or a checkout touches several files at once: one rebuild for all of them.
  while read -r -t 0.2 _ <&"${WATCH[0]}"; do :; done
  echo "== $path changed: rebuilding"
  if cmake --build "$build" -j "$jobs" --target varn; then
    stop
    start
  else
    echo "== the build failed: the running server stays as it was"
  fi
done
