#!/usr/bin/env bash
# Ends the sound server that start-server.sh DIR started, if it still runs.
set -euo pipefail
dir=$(realpath -m "$1")
[ -f "$dir/pid" ] || exit 0
pid=$(cat "$dir/pid")
rm -f "$dir/pid"
kill "$pid" 2>/dev/null || exit 0
for _ in $(seq 50); do
    kill -0 "$pid" 2>/dev/null || exit 0
    sleep 0.1
done
kill -9 "$pid" 2>/dev/null || true
