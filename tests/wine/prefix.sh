#!/usr/bin/env bash
# prefix.sh start|stop DIR: makes a fresh wine prefix in DIR/prefix for a run of the Windows tests,
# and ends its wine server after. The prefix is made without a display, which it needs not.
set -euo pipefail
action=${1:?usage: prefix.sh start|stop DIR}
dir=$(realpath -m "${2:?usage: prefix.sh start|stop DIR}")
export WINEPREFIX="$dir/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
start() {
    if [ -d "$WINEPREFIX" ]; then wineserver -k || true; fi
    rm -rf "$WINEPREFIX"
    wineboot --init
    # A server kept up between the tests, with the system's services started here: a service
    # started by a test would hold the test's output open, and the test would never end for ctest.
    wineserver -k || true
    wineserver -p
    wine cmd /c exit
}
case "$action" in
start)
    mkdir -p "$dir"
    if ! start </dev/null >"$dir/prefix.log" 2>&1; then
        cat "$dir/prefix.log" >&2
        exit 1
    fi
    echo "wine prefix ready in $WINEPREFIX"
    ;;
stop)
    if [ -d "$WINEPREFIX" ]; then wineserver -k </dev/null >/dev/null 2>&1 || true; fi
    ;;
*) echo "prefix.sh: start or stop, not \"$action\"" >&2; exit 2 ;;
esac
