#!/usr/bin/env bash
# stop-server.sh DIR: ends what start-server.sh DIR started, by the pids it wrote, if they still
# run: first the process that answers the clients, then what it ran on.
set -euo pipefail
dir=$(realpath -m "${1:?usage: stop-server.sh DIR}")
alive() { [ -r "/proc/$1/stat" ] && [ "$(cut -d' ' -f3 "/proc/$1/stat")" != Z ]; }
pids=()
for pidfile in pid wireplumber.pid pipewire.pid; do
    [ -f "$dir/$pidfile" ] || continue
    pid=$(cat "$dir/$pidfile")
    rm -f "$dir/$pidfile"
    # Only a sound server we could have started: the pid may have been reused.
    case "$(cat "/proc/$pid/comm" 2>/dev/null)" in
    pulseaudio | pipewire | pipewire-pulse | wireplumber) ;;
    *) continue ;;
    esac
    alive "$pid" && kill "$pid" 2>/dev/null && pids+=("$pid")
done
for pid in "${pids[@]}"; do
    for _ in $(seq 50); do
        alive "$pid" || continue 2
        sleep 0.1
    done
    kill -9 "$pid" 2>/dev/null || true
done
