#!/usr/bin/env bash
# Installs the Debian packages that are missing (apt-get as root, through sudo otherwise),
# then the pinned npm packages of the browser tests. Nothing is fetched from anywhere else.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(g++ cmake ninja-build pkg-config libboost-dev libssl-dev nlohmann-json3-dev
  googletest libgtest-dev libbenchmark-dev imagemagick bash python3
  chromium wrk clang-16 libclang-rt-16-dev nginx-light inotify-tools clang-format clang-tidy-16
  libjansson-doc flex-doc)  # real HTML pages (Sphinx, Texinfo) for the generator's browser test
# Node may come from another Debian source that bundles npm; Debian's npm would conflict with it.
command -v node >/dev/null || packages+=(nodejs)
command -v npm >/dev/null || packages+=(npm)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'ok installed' || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
  sudo=""
  if [ "$(id -u)" -ne 0 ]; then
    command -v sudo >/dev/null || { echo "install-deps: missing ${missing[*]}; run as root or install sudo" >&2; exit 1; }
    sudo="sudo"
  fi
  echo "Installing: ${missing[*]}"
  $sudo apt-get update -q
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# Also when the installed tree lacks a package that the lock file gained since.
if [ -f tests/e2e/package-lock.json ] &&
  { [ ! -d tests/e2e/node_modules ] || ! (cd tests/e2e && npm ls --all >/dev/null 2>&1); }; then
  (cd tests/e2e && npm ci --no-audit --no-fund)
fi
