#!/usr/bin/env bash
# Starts a private sound server for the tests, with one null sink as the default sink, listening
# on DIR/native; stop-server.sh DIR ends it. Everything it keeps stays under DIR.
set -euo pipefail
dir=$(realpath -m "$1")
here=$(dirname "$0")
sink=sonrel_test

"$here/stop-server.sh" "$dir"
rm -rf "$dir"
mkdir -p "$dir/runtime" "$dir/home"
chmod 700 "$dir/runtime"
export XDG_RUNTIME_DIR="$dir/runtime" HOME="$dir/home"
unset PULSE_SERVER PULSE_SINK DBUS_SESSION_BUS_ADDRESS

# No rewinds, or the monitor misses the start of each new stream. No shared memory: with several
# clients this server version has been seen to abort with it on.
setsid pulseaudio -n --daemonize=no --disable-shm=yes --exit-idle-time=-1 --use-pid-file=no \
    --log-target="file:$dir/server.log" \
    -L "module-null-sink sink_name=$sink rate=44100 format=s16le channels=2 norewinds=1" \
    -L "module-native-protocol-unix socket=$dir/native auth-anonymous=1 auth-cookie-enabled=0" \
    </dev/null >/dev/null 2>&1 &
echo $! >"$dir/pid"

server="unix:$dir/native"
for _ in $(seq 100); do
    if pactl -s "$server" info >/dev/null 2>&1; then
        pactl -s "$server" set-default-sink "$sink"
        echo "sound server ready at $server"
        exit 0
    fi
    if ! kill -0 "$(cat "$dir/pid")" 2>/dev/null; then
        break
    fi
    sleep 0.1
done
echo "the sound server did not start; its log:" >&2
cat "$dir/server.log" >&2 || true
"$here/stop-server.sh" "$dir"
exit 1
