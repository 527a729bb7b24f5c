#!/usr/bin/env bash
# Counts how often what the sound tests record of a private sound server loses or breaks the sound:
# pacat and the headless player, taking turns, each play the same numbered frames RUNS times
# while the tests' own recorder records (build/plain/bench/sonrel_recording_check judges each run).
#   bench/recording-drops.sh [--runs N] [--seconds S] [--busy] [--build DIR] pulseaudio|pipewire
# --runs: runs of each player (50); --seconds: sound each run plays (6); --busy: a busy loop on
# every core meanwhile; --build: the build to take both programs from (build/plain). Prints each
# run's verdict and, last, by player: runs, runs that lost whole quanta (PipeWire's, which the sound
# tests step over), quanta lost, and runs that failed otherwise.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

runs=50
seconds=6
busy=false
build=$root/build/plain
while [ $# -gt 1 ]; do
    case "$1" in
    --runs) runs=$2; shift ;;
    --seconds) seconds=$2; shift ;;
    --busy) busy=true ;;
    --build) build=$(realpath "$2"); shift ;;
    *) break ;;
    esac
    shift
done
kind=${1:-}
case "$kind" in
pulseaudio | pipewire) ;;
*) sed -n '5,8s/^# \{0,1\}//p' "$0" >&2; exit 2 ;;
esac
check=$build/bench/sonrel_recording_check
headless=$build/headless/sonrel-headless
for program in "$check" "$headless"; do
    [ -x "$program" ] || { echo "build the plain preset first: no $program" >&2; exit 2; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/sonrel-drops-XXXXXX")
busy_pids=()
cleanup() {
    for pid in "${busy_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    "$root/tests/sound-servers/stop-server.sh" "$work/server"
    rm -rf "$work"
}
trap cleanup EXIT

frames=$((seconds * 44100))
"$check" write "$work" "$frames"
"$root/tests/sound-servers/start-server.sh" "$work/server" "$kind" >/dev/null
export PULSE_SERVER="unix:$work/server/native"
# The quantum of the graph (tests/sound-servers/pipewire/pipewire.conf), as the sound tests name it.
if [ "$kind" = pipewire ]; then export SONREL_LOST_QUANTUM_BYTES=2940; fi
if $busy; then
    for _ in $(seq "$(nproc)"); do
        bash -c 'while :; do :; done' &
        busy_pids+=($!)
    done
fi

declare -A failed=([pacat]=0 [player]=0) losing=([pacat]=0 [player]=0) lost=([pacat]=0 [player]=0)
for run in $(seq "$runs"); do
    for player in pacat player; do
        case $player in
        pacat) command=(pacat --raw --format=s16le --rate=44100 --channels=2 "$work/frames.raw") ;;
        player) command=("$headless" --play "$work/frames.wav") ;;
        esac
        verdict=$("$check" "$frames" "${command[@]}" 2>&1) || failed[$player]=$((failed[$player] + 1))
        if [[ $verdict =~ ^whole,\ quanta\ lost:\ ([0-9]+) ]]; then
            losing[$player]=$((losing[$player] + 1))
            lost[$player]=$((lost[$player] + BASH_REMATCH[1]))
        fi
        echo "$kind $player run $run: ${verdict:-no verdict}"
    done
done
echo "$kind, $(nproc) busy loops: $busy, $seconds s a run, load average $(cut -d' ' -f1-3 /proc/loadavg)"
for player in pacat player; do
    echo "$player: $runs runs, ${losing[$player]} lost ${lost[$player]} quanta, ${failed[$player]} failed otherwise"
done
