#!/usr/bin/env bash
# check-installer.sh BUILD 64|32: builds the Windows installer of the build folder BUILD, whose
# programs are 64 or 32-bit, and checks it under wine, in a 64-bit wine prefix of its own made
# afresh: a silent install goes into Program Files (a 32-bit one into Program Files (x86)), or with
# /D to C:\Sonrel, where it puts every file the build packages, with Start-menu entries for every
# user and open-with entries for WAV and list files; the installed sonrel.exe and
# sonrel-headless.exe answer --version with the build's version; the silent uninstall takes all of
# it away again, and leaves another program's entries for WAV files as they were.
set -euo pipefail
build=$(realpath "$1")
bits=${2:?usage: check-installer.sh BUILD 64|32}
cmake --build "$build" --target package >"$build/package.log" 2>&1 || { cat "$build/package.log"; exit 1; }
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
installer="$build/sonrel-$version-win$bits.exe"
staged="$build/_CPack_Packages/win$bits/NSIS/sonrel-$version-win$bits"
echo "installer: $installer ($(stat -c %s "$installer") bytes)"
failed=0
fail() { echo "FAILED: $*"; failed=1; }

dir="$build/installer-check"
export WINEPREFIX="$dir/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
export PULSE_SERVER=unix:/nonexistent/sonrel-no-server
unset DISPLAY WAYLAND_DISPLAY
log="$dir/wine.log"
# Runs a Windows program and waits for every process it started (the uninstaller goes on in a
# copy of itself); wine's own output goes to the log, where no service it starts holds ours open.
run() {
    local status=0
    wine "$@" </dev/null >>"$log" 2>&1 || status=$?
    wineserver -w
    return "$status"
}
# Prints the keys given and all below them, in the registry's view of the installer's programs
# (a 32-bit installer's are under Wow6432Node), read in one start of wine (each start costs about a
# second), as lines "key|value name|data" ('' names a key's default value), and "absent key" for
# each key given that is not there. Each key's query is headed by its number: wine's cmd runs the
# command after || also when the one before succeeded.
registry() {
    local command=() i
    for ((i = 1; i <= $#; i++)); do
        command+=(echo "key$i" '&' reg query "${!i}" /s "/reg:$bits" '&')
    done
    wine cmd /c "${command[@]}" exit 0 </dev/null 2>>"$log" | tr -d '\r' |
        KEYS="$(printf '%s\n' "$@")" awk '
        function close_key() { if (number && !found) print "absent " given[number] }
        BEGIN { split(ENVIRON["KEYS"], given, "\n") }
        /^key[0-9]+ *$/ { close_key(); number = substr($1, 4); found = 0; next }
        /^HKEY_LOCAL_MACHINE\\/ { key = "HKLM" substr($0, 19); found = 1; next }
        /^    [^ ]/ {
            line = substr($0, 5)
            at = index(line, "    REG_")
            name = substr(line, 1, at - 1)
            data = substr(line, at + 4)
            sub(/^[A-Z_]+/, "", data)
            sub(/^    /, "", data)
            print key "|" (name == "(Default)" ? "" : name) "|" data
        }
        END { close_key() }'
}
# The installed programs in the Windows folder given answer --version with the build's version.
answer_version() {
    local program status answer
    for program in sonrel.exe sonrel-headless.exe; do
        status=0
        answer=$(cd "$dir" && wine "$1\\$program" --version </dev/null 2>&1 | tr -d '\r') || status=$?
        [ "$status" -eq 0 ] && [ "$answer" = "sonrel $version" ] ||
            fail "$1\\$program --version (exit $status): $answer, not sonrel $version"
    done
}
if [ -d "$WINEPREFIX" ]; then wineserver -k || true; fi
rm -rf "$dir"
mkdir -p "$dir"
# A prefix holds some 700 MB: it goes when the check ends, its log stays.
trap 'wineserver -k >/dev/null 2>&1 || true; rm -rf "$WINEPREFIX"' EXIT
wineboot --init </dev/null >"$log" 2>&1

target="$WINEPREFIX/drive_c/Sonrel"
menu="$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/Sonrel Wave Player"
classes='HKLM\Software\Classes'
uninstall_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Sonrel'
open='"C:\Sonrel\sonrel.exe" "%1"'
# What the installer writes and the uninstaller takes away, as registry() prints it.
entries=(
    "$classes\\Applications\\sonrel.exe\\shell\\open\\command||$open"
    "$classes\\Applications\\sonrel.exe\\SupportedTypes|.wav|"
    "$classes\\Applications\\sonrel.exe\\SupportedTypes|.lst|"
    "$classes\\.wav\\OpenWithProgids|Sonrel.wav|"
    "$classes\\.lst\\OpenWithProgids|Sonrel.lst|"
    "$classes\\Sonrel.wav\\shell\\open\\command||$open"
    "$classes\\Sonrel.lst\\shell\\open\\command||$open"
    "$uninstall_key|UninstallString|\"C:\\Sonrel\\Uninstall.exe\""
)
own_keys=("$classes\\Applications\\sonrel.exe" "$classes\\Sonrel.wav" "$classes\\Sonrel.lst"
    "$uninstall_key" 'HKLM\Software\The Sonrel developers\Sonrel')
kinds=("$classes\\.wav" "$classes\\.lst")
# Another program's entries for WAV files, which the uninstall must leave as they were; no list
# file kind is there before.
other="$classes\\.wav\\OpenWithProgids|Other.wav|"
wine cmd /c reg add "$classes\\.wav" /ve /d wavfile /f "/reg:$bits" '&' \
    reg add "$classes\\.wav\\OpenWithProgids" /v Other.wav /f "/reg:$bits" </dev/null >>"$log" 2>&1
before=$(registry "${kinds[@]}")
grep -qxF "$other" <<<"$before" || fail "no other program's entry for WAV files to keep: $before"

# Without /D, into Program Files, the 32-bit programs' one for a 32-bit installer.
program_files="Program Files"
[ "$bits" = 64 ] || program_files="Program Files (x86)"
default="$WINEPREFIX/drive_c/$program_files/Sonrel"
run "$installer" /S || fail "the silent install into Program Files ended with exit status $?"
[ -f "$default/sonrel-headless.exe" ] || fail "no sonrel-headless.exe in $program_files\\Sonrel"
answer_version "C:\\$program_files\\Sonrel"
run "$default/Uninstall.exe" /S || fail "the silent uninstall from $program_files ended with exit status $?"
[ ! -e "$default" ] || fail "$program_files\\Sonrel is still there after the uninstall"

run "$installer" /S '/D=C:\Sonrel' || fail "the silent install ended with exit status $?"

# Every file the build packages, as it was packaged, beside the uninstaller.
while read -r file; do
    cmp -s "$staged/$file" "$target/$file" || fail "$file is not installed as packaged"
done < <(cd "$staged" && find . -type f)
for wanted in sonrel.exe sonrel-headless.exe sonrel.ico Uninstall.exe; do
    [ -f "$target/$wanted" ] || fail "$wanted is not installed"
done
for link in 'Sonrel Wave Player.lnk|C:\Sonrel\sonrel.exe' 'Uninstall.lnk|C:\Sonrel\Uninstall.exe'; do
    IFS='|' read -r name program <<<"$link"
    if [ ! -f "$menu/$name" ]; then
        fail "no Start-menu entry $name for every user"
    else
        grep -qaF "$program" "$menu/$name" || fail "the Start-menu entry $name does not start $program"
    fi
done

answer_version 'C:\Sonrel'

installed=$(registry "${own_keys[@]}" "${kinds[@]}")
for entry in "${entries[@]}"; do
    grep -qxF "$entry" <<<"$installed" || fail "the install wrote no $entry"
done

run "$target/Uninstall.exe" /S || fail "the silent uninstall ended with exit status $?"

[ ! -e "$target" ] || fail "C:\\Sonrel is still there: $(cd "$target" && find . | tr '\n' ' ')"
[ ! -e "$menu" ] || fail "the Start-menu folder is still there"
uninstalled=$(registry "${own_keys[@]}")
for entry in "${entries[@]}"; do
    ! grep -qxF "$entry" <<<"$uninstalled" || fail "the uninstall left $entry"
done
for key in "${own_keys[@]}"; do
    grep -qxF "absent $key" <<<"$uninstalled" || fail "the uninstall left $key"
done
after=$(registry "${kinds[@]}")
[ "$after" = "$before" ] ||
    fail "the file kinds' keys changed; before the install:"$'\n'"$before"$'\n'"after the uninstall:"$'\n'"$after"

[ "$failed" -eq 0 ] && echo "installer checks passed"
exit "$failed"
