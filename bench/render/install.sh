#!/usr/bin/env bash
# Installs the pinned Node engine of the comparison (package-lock.json) into node_modules here.
set -euo pipefail
cd "$(dirname "$0")"
[ -d node_modules/handlebars ] || npm ci --no-audit --no-fund
