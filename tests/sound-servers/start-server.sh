#!/usr/bin/env bash
# start-server.sh DIR [pulseaudio|pipewire]: starts a private sound server for the tests, with one
# sink "sonrel_test" (s16le, 44,100 Hz, stereo) as the default sink that writes what it plays, at the
# pace of the clock and silence while nothing plays, to the pipe DIR/played, answering the
# PulseAudio protocol on DIR/native; DIR/pid is the process that answers there. stop-server.sh DIR
# ends it.
# Everything it keeps stays under DIR. The kind defaults to SONREL_SOUND_SERVER, else pulseaudio,
# so a test that starts a server of its own gets the kind its run is for.
set -euo pipefail
dir=$(realpath -m "${1:?usage: start-server.sh DIR [pulseaudio|pipewire]}")
kind=${2:-${SONREL_SOUND_SERVER:-pulseaudio}}
here=$(cd "$(dirname "$0")" && pwd)
sink=sonrel_test

"$here/stop-server.sh" "$dir"
rm -rf "$dir"
mkdir -p "$dir/runtime" "$dir/home"
chmod 700 "$dir/runtime"
export XDG_RUNTIME_DIR="$dir/runtime" HOME="$dir/home"
unset PULSE_SERVER PULSE_SINK PIPEWIRE_REMOTE DBUS_SESSION_BUS_ADDRESS DISPLAY
server="unix:$dir/native"

launch() { # PIDFILE PROGRAM ARGS...: starts it in its own session, logging to DIR/PROGRAM.log
    local pidfile=$1
    shift
    setsid "$@" </dev/null >"$dir/$1.log" 2>&1 &
    echo $! >"$dir/$pidfile"
}
alive() { # PIDFILE: true while its process runs (a zombie does not count)
    local pid
    pid=$(cat "$dir/$1" 2>/dev/null) || return 1
    [ -r "/proc/$pid/stat" ] && [ "$(cut -d' ' -f3 "/proc/$pid/stat")" != Z ]
}
fail() {
    echo "the $kind sound server did not start: $1; its logs:" >&2
    tail -n 20 "$dir"/*.log >&2 || true
    "$here/stop-server.sh" "$dir"
    exit 1
}
# Ready once the server answers with the null sink as its default sink.
wait_ready() { # PIDFILE...: the processes that must stay up meanwhile
    for _ in $(seq 500); do
        if [ "$(pactl -s "$server" get-default-sink 2>/dev/null)" = "$sink" ]; then
            echo "$kind sound server ready at $server"
            exit 0
        fi
        for p in "$@"; do alive "$p" || fail "the process in DIR/$p exited"; done
        sleep 0.02
    done
    fail "no default sink $sink after 10 s"
}

start_pulseaudio() {
    # Timed by the system clock, not by the reader. No shared memory: with several clients this
    # server version has been seen to abort with it on.
    launch pid pulseaudio -n --daemonize=no --disable-shm=yes --exit-idle-time=-1 \
        --use-pid-file=no --log-target=stderr \
        -L "module-pipe-sink sink_name=$sink file=$dir/played rate=44100 format=s16le channels=2 use_system_clock_for_timing=yes" \
        -L "module-native-protocol-unix socket=$dir/native auth-anonymous=1 auth-cookie-enabled=0"
    for _ in $(seq 100); do
        pactl -s "$server" info >/dev/null 2>&1 && break
        alive pid || fail "pulseaudio exited"
        sleep 0.1
    done
    pactl -s "$server" set-default-sink "$sink" || fail "cannot make $sink the default sink"
    wait_ready pid
}

# PipeWire, its session manager and its PulseAudio service, as a desktop runs them, headless: the
# pipe sink and the graph's fixed 44,100 Hz and 735-frame quantum are in pipewire/pipewire.conf.
start_pipewire() {
    mkdir -p "$dir/config" "$dir/state" "$dir/stack"
    cp -r "$here/pipewire/." "$dir/stack/"
    sed -i "s|@PLAYED_PIPE@|$dir/played|" "$dir/stack/pipewire.conf"
    # The session manager's helper functions come from the installed package.
    for part in main policy; do
        cp "/usr/share/wireplumber/$part.lua.d/00-functions.lua" "$dir/stack/wireplumber/$part.lua.d/"
    done
    export XDG_CONFIG_HOME="$dir/config" XDG_STATE_HOME="$dir/state" \
        PIPEWIRE_CONFIG_DIR="$dir/stack" WIREPLUMBER_CONFIG_DIR="$dir/stack/wireplumber"
    launch pipewire.pid pipewire
    for _ in $(seq 250); do
        [ -S "$XDG_RUNTIME_DIR/pipewire-0" ] && break
        alive pipewire.pid || break
        sleep 0.02
    done
    [ -S "$XDG_RUNTIME_DIR/pipewire-0" ] || fail "pipewire made no socket"
    launch wireplumber.pid wireplumber
    launch pid pipewire-pulse
    # The PulseAudio service listens in the runtime folder; the tests look for DIR/native.
    ln -s "$XDG_RUNTIME_DIR/pulse/native" "$dir/native"
    wait_ready pipewire.pid wireplumber.pid pid
}

case "$kind" in
pulseaudio) start_pulseaudio ;;
pipewire) start_pipewire ;;
*) echo "start-server.sh: no sound server kind \"$kind\" (pulseaudio or pipewire)" >&2; exit 2 ;;
esac
