#!/usr/bin/env bash
# systemd-analyze verifies the user unit, its ExecStart pointed at the headless player just built;
# skipped (77) where the machine has no systemd-analyze.
set -euo pipefail
unit_in=$1 player_dir=$2 work=$3
if ! command -v systemd-analyze >/dev/null; then
    echo "no systemd-analyze here: skipped"
    exit 77
fi
rm -rf "$work"
mkdir -p -m 700 "$work/runtime"
sed "s#@SONREL_BINDIR@#$player_dir#" "$unit_in" >"$work/sonrel-headless.service"
out=$(XDG_RUNTIME_DIR="$work/runtime" systemd-analyze --user verify \
    "$work/sonrel-headless.service" 2>&1) || { echo "$out"; exit 1; }
if [ -n "$out" ]; then echo "$out"; exit 1; fi
echo "verified: $unit_in"
