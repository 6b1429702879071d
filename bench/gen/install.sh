#!/usr/bin/env bash
# Installs the node reference of the style benchmark into bench/gen/node_modules (from the lock).
set -euo pipefail
cd "$(dirname "$0")"
npm ci --no-audit --no-fund
