#!/bin/sh
# Installs the reference tokenizer for the document-model benchmark from the lock file.
set -e
cd "$(dirname "$0")/node"
npm ci --no-audit --no-fund
