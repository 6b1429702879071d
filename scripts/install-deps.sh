#!/usr/bin/env bash
# Installs the Debian packages that are missing (apt-get as root, through sudo otherwise),
# then the pinned npm packages of the browser tests. Nothing is fetched from anywhere else.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(g++ cmake ninja-build pkg-config libboost-dev libssl-dev nlohmann-json3-dev
  googletest libgtest-dev libbenchmark-dev imagemagick bash python3
  chromium wrk clang-16 libclang-rt-16-dev)
# Node may come from another Debian source that bundles npm; Debian's npm would conflict with it.
command -v node >/dev/null || packages+=(nodejs)
command -v npm >/dev/null || packages+=(npm)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'ok installed' || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  echo "Installing: ${missing[*]}"
  $sudo apt-get update -q
  DEBIAN_FRONTEND=noninteractive $sudo -E apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

if [ -f tests/e2e/package-lock.json ] && [ ! -d tests/e2e/node_modules ]; then
  (cd tests/e2e && npm ci --no-audit --no-fund)
fi
