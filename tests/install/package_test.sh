#!/bin/sh
# The Debian package CPack makes: it would install here (dpkg checks its
# dependencies without installing), its Installed-Size is its files', it
# holds the program, the library, the workbook beside the program, the
# desktop entry and the icon, and the program starts from where it lands.
# There an operator who may not write beside it keeps their own workbook.
# Also: `cmake --install` lists every file it makes, the bin link too.
# usage: package_test.sh BUILD_DIR SOURCE_DIR
set -eu
build=$1
source=$2
work=$(mktemp -d)
operator=""
cleanup() {
  if [ -n "$operator" ]; then userdel "$operator" || echo "could not remove the user $operator"; fi
  chmod -R u+w "$work" 2>/dev/null || :
  rm -rf "$work"
}
trap cleanup EXIT
failures=0
check() { if "$@"; then :; else echo "failed: $*"; failures=$((failures + 1)); fi; }

(cd "$build" && cpack -G DEB -B "$work/package" >/dev/null)
deb=$(ls "$work"/package/cellbench_*.deb)
check dpkg --dry-run -i "$deb" >/dev/null
dpkg-deb -x "$deb" "$work/root"
for file in usr/bin/cellbench usr/lib/cellbench/cellbench usr/lib/cellbench/Test.xls \
    usr/lib/libsheetlink.so.1 usr/include/sheetlink.h usr/share/applications/cellbench.desktop \
    usr/share/icons/hicolor/48x48/apps/cellbench.xpm; do
  check test -e "$work/root/$file"
done
# Links and folders count 1 KiB, not the size of what they lead to.
files=$(find "$work/root" -type f -printf '%s\n' | awk '{ kib += int(($1 + 1023) / 1024) } END { print kib }')
entries=$(find "$work/root" -mindepth 1 | wc -l)
size=$(dpkg-deb -f "$deb" Installed-Size)
check test "$size" -ge "$files" -a "$size" -le $((files + entries))

cmake --install "$build" --prefix "$work/prefix" >/dev/null
check grep -qx "$work/prefix/bin/cellbench" "$build/install_manifest.txt"
check test -x "$work/prefix/bin/cellbench"

# Started through its link, it finds its library beside it and keeps running.
status=0
QT_QPA_PLATFORM=offscreen SHEETLINK_HEADLESS=1 timeout 3 "$work/root/usr/bin/cellbench" \
  >"$work/out.txt" 2>&1 || status=$?
check test "$status" -eq 124
[ "$status" -eq 124 ] || cat "$work/out.txt"

# An operator who cannot write the installed folder: as root, a user made
# for the test; else this user, with the folder made read-only.
chmod 755 "$work"
mkdir "$work/home"
run_as="env"
if [ "$(id -u)" -eq 0 ]; then
  operator="cellbench-test-$$"
  if ! useradd --no-create-home --home-dir "$work/home" --shell /bin/sh "$operator" 2>"$work/out.txt"; then
    operator=""
    echo "skipped: cannot make a user who is not root to start the installed bench ($(cat "$work/out.txt"))"
    exit 77
  fi
  chown "$operator" "$work/home"
  run_as="runuser -u $operator -- env"
else
  chmod -R a-w "$work/root/usr/lib/cellbench"
fi
# Only what it needs of this environment: the sanitizers' settings, if any.
check $run_as -i PATH=/usr/bin:/bin HOME="$work/home" LANG=C.UTF-8 \
  ${ASAN_OPTIONS:+ASAN_OPTIONS=$ASAN_OPTIONS} ${UBSAN_OPTIONS:+UBSAN_OPTIONS=$UBSAN_OPTIONS} \
  xvfb-run -a -s "-screen 0 1024x768x24" /usr/bin/python3 \
  "$source/tests/install/workbook_survives.py" "$work/root/usr/bin/cellbench" \
  "$source/tests/sheetlink/read_xls.py"

# Nothing the operator started outlives the bench for long: the office
# ends with it. Then the user made for the test goes.
if [ -n "$operator" ]; then
  left=""
  for _ in $(seq 30); do
    left=$(ps -u "$operator" -o pid=,args= || :)
    [ -z "$left" ] && break
    sleep 1
  done
  check test -z "$left"
  [ -z "$left" ] || echo "still running as $operator: $left"
  if userdel "$operator"; then operator=""; fi
fi

if [ "$failures" -eq 0 ]; then echo "1 passed, 0 failed"; else echo "0 passed, 1 failed"; exit 1; fi
