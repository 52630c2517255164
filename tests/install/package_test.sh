#!/bin/sh
# The Debian package CPack makes: it would install here (dpkg checks its
# dependencies without installing), holds the program, the library, the
# workbook beside the program, the desktop entry and the icon, and the
# program starts from where it lands.
# usage: package_test.sh BUILD_DIR
set -eu
build=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
(cd "$build" && cpack -G DEB -B "$work/package" >/dev/null)
deb=$(ls "$work"/package/cellbench_*.deb)
failures=0
check() { if "$@"; then :; else echo "failed: $*"; failures=$((failures + 1)); fi; }
check dpkg --dry-run -i "$deb" >/dev/null
dpkg-deb -x "$deb" "$work/root"
for file in usr/bin/cellbench usr/lib/cellbench/cellbench usr/lib/cellbench/Test.xls \
    usr/lib/libsheetlink.so.1 usr/include/sheetlink.h usr/share/applications/cellbench.desktop \
    usr/share/icons/hicolor/48x48/apps/cellbench.xpm; do
  check test -e "$work/root/$file"
done
# Started through its link, it finds its library beside it and keeps running.
status=0
QT_QPA_PLATFORM=offscreen SHEETLINK_HEADLESS=1 timeout 3 "$work/root/usr/bin/cellbench" \
  >"$work/out.txt" 2>&1 || status=$?
check test "$status" -eq 124
[ "$status" -eq 124 ] || cat "$work/out.txt"
if [ "$failures" -eq 0 ]; then echo "1 passed, 0 failed"; else echo "0 passed, 1 failed"; exit 1; fi
