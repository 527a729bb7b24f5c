#!/usr/bin/env bash
# The programs of another build must start here before the end-to-end tests drive them: a foreign
# architecture's through binfmt_misc, whose handler is registered here when it is missing (as root).
set -uo pipefail
headless=$1 window=$2
runs() { "$headless" --version >/dev/null 2>&1; }
if ! runs; then
    echo "$headless does not start here; registering the binfmt_misc handlers"
    if [ ! -e /proc/sys/fs/binfmt_misc/register ]; then
        mount -t binfmt_misc binfmt_misc /proc/sys/fs/binfmt_misc ||
            { echo "cannot mount binfmt_misc (needs root): the programs cannot be run"; exit 1; }
    fi
    update-binfmts --enable ||
        { echo "update-binfmts --enable failed (needs root and qemu-user-static)"; exit 1; }
    runs || { echo "$headless still does not start: $(file -b "$headless")"; exit 1; }
fi
for program in "$headless" "$window"; do
    echo "$program: $("$program" --version 2>&1)"
done
