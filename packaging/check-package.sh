#!/usr/bin/env bash
# Builds the Debian package in the build folder BUILD and checks it: its file list, its
# dependencies, the program unpacked from it (run through EMULATOR when given, for a cross build),
# and what appstreamcli, desktop-file-validate and lintian say of its files.
set -euo pipefail
build=$(realpath "$1")
emulator=${2:-}
cmake --build "$build" --target package >"$build/package.log" 2>&1 || { cat "$build/package.log"; exit 1; }
deb=$(ls -t "$build"/sonrel_*.deb | head -1)
echo "package: $deb"
failed=0
fail() { echo "FAILED: $*"; failed=1; }

files=$(dpkg-deb -c "$deb" | awk '{print $6}')
for wanted in ./usr/bin/sonrel ./usr/bin/sonrel-headless ./usr/share/applications/sonrel.desktop \
    ./usr/share/metainfo/org.example.sonrel.metainfo.xml ./usr/share/man/man1/sonrel.1.gz ./usr/share/man/man1/sonrel-headless.1.gz \
    ./usr/share/doc/sonrel/copyright ./usr/share/icons/hicolor/scalable/apps/sonrel.svg \
    ./usr/lib/systemd/user/sonrel-headless.service ./usr/lib/systemd/system/sonrel-headless@.service \
    ./usr/share/icons/hicolor/{16x16,22x22,24x24,32x32,48x48,64x64,128x128,256x256}/apps/sonrel.png; do
  grep -qxF "$wanted" <<<"$files" || fail "$wanted is not in the package"
done

depends=$(dpkg-deb -f "$deb" Depends)
echo "Architecture: $(dpkg-deb -f "$deb" Architecture)"
echo "Depends: $depends"
for library in libqt6dbus6 libqt6widgets6 libpulse0; do
  grep -q "$library" <<<"$depends" || fail "Depends names no $library"
done

root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
dpkg-deb -x "$deb" "$root"
# The unpacked program must start on the libraries it depends on, and answer --version.
want=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
status=0
version=$(QT_QPA_PLATFORM=offscreen DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent \
    PULSE_SERVER=unix:/nonexistent timeout 10 $emulator "$root/usr/bin/sonrel" --version 2>&1) || status=$?
[ "$status" -eq 0 ] && [ "$version" = "sonrel $want" ] ||
  fail "sonrel --version (exit $status): $version, not sonrel $want"

appstreamcli validate --no-net "$root/usr/share/metainfo/org.example.sonrel.metainfo.xml" ||
  fail "appstreamcli validate"
desktop-file-validate "$root/usr/share/applications/sonrel.desktop" || fail "desktop-file-validate"
lintian --fail-on error --tag-display-limit 0 "$deb" || fail "lintian"

[ "$failed" -eq 0 ] && echo "package checks passed"
exit "$failed"
