#!/usr/bin/env bash
# systemd-analyze verifies a unit (SCOPE user or system), its ExecStart pointed at the headless
# player just built; skipped (77) where the machine has no systemd-analyze. The manual page is not
# installed yet, so its Documentation= is not looked up.
set -euo pipefail
unit_in=$1 player_dir=$2 work=$3 scope=$4
if ! command -v systemd-analyze >/dev/null; then
    echo "no systemd-analyze here: skipped"
    exit 77
fi
rm -rf "$work"
mkdir -p -m 700 "$work/runtime"
unit="$work/$(basename "$unit_in" .in)"
sed "s#@SONREL_BINDIR@#$player_dir#" "$unit_in" >"$unit"
out=$(XDG_RUNTIME_DIR="$work/runtime" systemd-analyze "--$scope" --man=no verify "$unit" 2>&1) ||
    { echo "$out"; exit 1; }
if [ -n "$out" ]; then echo "$out"; exit 1; fi
echo "verified: $unit_in"
