#!/usr/bin/env bash
# recorder.sh start|stop SERVERDIR DIR: records the null sink of the private server in SERVERDIR
# (start-server.sh) into DIR/recording.raw (44,100 Hz, 16-bit, stereo) from now until stop, for tests
# that cannot record it themselves. Ready once the first bytes are in the file.
set -euo pipefail
action=${1:?usage: recorder.sh start|stop SERVERDIR DIR}
serverdir=$(realpath -m "${2:?usage: recorder.sh start|stop SERVERDIR DIR}")
dir=$(realpath -m "${3:?usage: recorder.sh start|stop SERVERDIR DIR}")
stop() {
    [ -f "$dir/recorder.pid" ] || return 0
    pid=$(cat "$dir/recorder.pid")
    rm -f "$dir/recorder.pid"
    # Only the recorder we started: the pid may have been reused.
    case "$(cat "/proc/$pid/comm" 2>/dev/null)" in
    parec | cat) kill "$pid" 2>/dev/null || true ;;
    esac
}
# A server whose sink writes what it plays to the pipe SERVERDIR/played is read there; else its
# sink's monitor is recorded.
if [ -p "$serverdir/played" ]; then
    recorder=(cat "$serverdir/played")
else
    recorder=(parec --server="unix:$serverdir/native" --device=sonrel_test.monitor --raw
        --format=s16le --rate=44100 --channels=2 --latency-msec=10)
fi
case "$action" in
start)
    stop
    mkdir -p "$dir"
    rm -f "$dir/recording.raw"
    setsid "${recorder[@]}" >"$dir/recording.raw" 2>"$dir/recorder.log" </dev/null &
    echo $! >"$dir/recorder.pid"
    for _ in $(seq 500); do
        [ -s "$dir/recording.raw" ] && { echo "recording into $dir/recording.raw"; exit 0; }
        sleep 0.02
    done
    echo "the recorder delivered nothing in 10 s:" >&2
    cat "$dir/recorder.log" >&2
    stop
    exit 1
    ;;
stop) stop ;;
*) echo "recorder.sh: start or stop, not \"$action\"" >&2; exit 2 ;;
esac
