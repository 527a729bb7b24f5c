#!/usr/bin/env bash
# The .desktop files pass desktop-file-validate with nothing to say, not even a hint.
set -euo pipefail
out=$(desktop-file-validate "$@" 2>&1) || { echo "$out"; exit 1; }
if [ -n "$out" ]; then echo "$out"; exit 1; fi
echo "valid: $*"
