#!/bin/sh
# The Debian packages made from this build (packaging/build-debs.sh):
# lintian finds no error and no warning in them, each holds its part, the
# installed bench and library carry no run path they need not. Installed
# with dpkg (this takes root, else the test ends as skipped there):
# - a program of one's own builds against them, with pkg-config and with
#   CMake's find_package, and a normal user runs it on the office;
# - the bench starts from them, and an operator who may not write beside it
#   keeps their edits in their own workbook;
# - nothing those users started outlives them;
# - removing cellbench leaves the library working for that program, and
#   removing libsheetlink1 is refused while cellbench is installed.
# Whatever the test installed is purged again, also when it fails.
# Also: `cmake --install` lists every file it makes, the bin link too, and
# the bench installed under another prefix finds its library beside it.
# usage: package_test.sh BUILD_DIR SOURCE_DIR [C_FLAGS]
set -eu
build=$1
source=$2
c_flags=${3:-}
packages="libsheetlink1 libsheetlink-dev cellbench"
work=$(mktemp -d)
operator=""
installed=""

# dpkg, waiting its turn while another process holds its lock.
dpkg_locked() {
  for _ in $(seq 60); do
    if LC_ALL=C dpkg "$@" 2>"$work/dpkg.txt"; then return 0; fi
    if ! grep -q "lock" "$work/dpkg.txt"; then cat "$work/dpkg.txt" >&2; return 1; fi
    sleep 5
  done
  cat "$work/dpkg.txt" >&2
  return 1
}
state() { dpkg-query -W -f='${db:Status-Status}' "$1" 2>/dev/null || echo not-installed; }
is_installed() { test "$(state "$1")" = installed; }
removal_refused() { ! dpkg_locked -r "$1" >/dev/null 2>&1 && grep -q "dependency problems" "$work/dpkg.txt"; }
cleanup() {
  if [ -n "$installed" ]; then
    # shellcheck disable=SC2086
    dpkg_locked --purge $packages >/dev/null || echo "could not purge $packages"
  fi
  if [ -n "$operator" ]; then userdel "$operator" || echo "could not remove the user $operator"; fi
  chmod -R u+w "$work" 2>/dev/null || :
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' HUP INT TERM
failures=0
check() { if "$@"; then :; else echo "failed: $*"; failures=$((failures + 1)); fi; }
finish() {
  if [ "$failures" -eq 0 ]; then echo "1 passed, 0 failed"; else echo "0 passed, 1 failed"; exit 1; fi
}

"$source/packaging/build-debs.sh" "$build" "$work/debs" >"$work/build-debs.txt" 2>&1 ||
  { cat "$work/build-debs.txt"; exit 1; }
arch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
libdir=usr/lib/$arch
deb() { echo "$work/debs/${1}_"*_*.deb; }

status=0
lintian --fail-on error,warning "$work"/debs/*.deb >"$work/lintian.txt" 2>&1 || status=$?
check test "$status" -eq 0
[ "$status" -eq 0 ] || cat "$work/lintian.txt"

exists() { test -e "$1" || test -L "$1"; }
run_path() { readelf -d "$1" | sed -n 's/.*(RUNPATH).*\[\(.*\)\]$/\1/p'; }
holds() { # package, files it holds
  package=$1
  shift
  rm -rf "$work/root"
  dpkg-deb -x "$(deb "$package")" "$work/root"
  for file in "$@" usr/share/doc/"$package"/copyright usr/share/doc/"$package"/changelog.gz; do
    check exists "$work/root/$file"
  done
  check grep -qF "Permission is hereby granted, free of charge" "$work/root/usr/share/doc/$package/copyright"
  # Installed-Size: each file's KiB; links, folders and the small control
  # files count 1 KiB each, a link not the size of what it leads to.
  files=$(find "$work/root" -type f -printf '%s\n' | awk '{ kib += int(($1 + 1023) / 1024) } END { print kib }')
  entries=$(find "$work/root" | wc -l)
  control=$(dpkg-deb --ctrl-tarfile "$(deb "$package")" | tar -t | wc -l)
  size=$(dpkg-deb -f "$(deb "$package")" Installed-Size)
  check test "$size" -ge "$files" -a "$size" -le $((files + entries + control))
}
holds libsheetlink1 "$libdir/libsheetlink.so.1"
check test "$(run_path "$work/root/$libdir/libsheetlink.so.1")" = /usr/lib/libreoffice/program
holds libsheetlink-dev usr/include/sheetlink.h "$libdir/libsheetlink.so" \
  "$libdir/pkgconfig/sheetlink.pc" "$libdir/cmake/sheetlink/sheetlink-config.cmake" \
  usr/share/man/man3/sheetlink.3.gz
holds cellbench usr/bin/cellbench "$libdir/cellbench/cellbench" "$libdir/cellbench/Test.xls" \
  usr/share/applications/cellbench.desktop usr/share/icons/hicolor/48x48/apps/cellbench.xpm \
  usr/share/man/man1/cellbench.1.gz
check test -z "$(run_path "$work/root/$libdir/cellbench/cellbench")"

cmake --install "$build" --prefix "$work/prefix" >/dev/null
check grep -qx "$work/prefix/bin/cellbench" "$build/install_manifest.txt"
check test -x "$work/prefix/bin/cellbench"
check test "$(PKG_CONFIG_PATH="$work/prefix/lib/$arch/pkgconfig" pkg-config --variable=prefix sheetlink)" \
  = "$work/prefix"
# Started through its link, it finds its library beside it and keeps running.
status=0
QT_QPA_PLATFORM=offscreen SHEETLINK_HEADLESS=1 timeout 3 "$work/prefix/bin/cellbench" \
  >"$work/out.txt" 2>&1 || status=$?
check test "$status" -eq 124
[ "$status" -eq 124 ] || cat "$work/out.txt"

if [ "$(id -u)" -ne 0 ]; then
  [ "$failures" -eq 0 ] || finish
  echo "skipped: installing the packages with dpkg takes root"
  exit 77
fi

# The packages are the machine's: one such test at a time, and none over
# packages someone installed.
exec 9>/run/cellbench-package-test.lock
flock 9
for package in $packages; do
  if [ "$(state "$package")" != not-installed ]; then
    echo "failed: $package is installed already; purge it first (dpkg --purge $packages)"
    exit 1
  fi
done

# A normal user, made for the test, whose home lies in the test's folder.
chmod 755 "$work"
mkdir "$work/home"
operator="cellbench-test-$$"
if ! useradd --no-create-home --home-dir "$work/home" --shell /bin/sh "$operator" 2>"$work/out.txt"; then
  operator=""
  echo "skipped: cannot make a user who is not root ($(cat "$work/out.txt"))"
  exit 77
fi
chown "$operator" "$work/home"
# Only what they need of this environment: the sanitizers' settings, if any;
# not the lock either.
as_operator() {
  runuser -u "$operator" -- env -i PATH=/usr/bin:/bin HOME="$work/home" LANG=C.UTF-8 \
    ${ASAN_OPTIONS:+ASAN_OPTIONS=$ASAN_OPTIONS} ${UBSAN_OPTIONS:+UBSAN_OPTIONS=$UBSAN_OPTIONS} "$@" 9>&-
}

installed=yes
# shellcheck disable=SC2046
dpkg_locked -i $(deb libsheetlink1) $(deb libsheetlink-dev) $(deb cellbench) >/dev/null
cp "/$libdir/cellbench/Test.xls" "$work/Test.xls"

# The program, built against the installed packages both ways.
program="$source/tests/install/own_program"
mkdir "$work/pkg-config"
# shellcheck disable=SC2046,SC2086
cc $c_flags -o "$work/pkg-config/own_program" "$program/own_program.c" $(pkg-config --cflags --libs sheetlink)
cmake -S "$program" -B "$work/cmake" -DCMAKE_C_FLAGS="$c_flags" >"$work/out.txt" ||
  { cat "$work/out.txt"; exit 1; }
check grep -qx "sheetlink_DIR:PATH=/$libdir/cmake/sheetlink" "$work/cmake/CMakeCache.txt"
cmake --build "$work/cmake" >"$work/out.txt" || { cat "$work/out.txt"; exit 1; }

# Run by the operator: one Korean text with digits and punctuation, in code
# page 949, written into B2 of their own copy of the workbook.
edits() { # program, workbook name
  cp "$work/Test.xls" "$work/home/$2"
  chown "$operator" "$work/home/$2"
  check as_operator "$1" "$work/home/$2" B2 "$(printf '\307\321\261\333 1-2.')"
  check test "$(/usr/bin/python3 "$source/tests/support/read_xls.py" "$work/home/$2" "text 0 B2")" \
    = "text 한글 1-2."
}
edits "$work/pkg-config/own_program" pkg-config.xls
edits "$work/cmake/own_program" cmake.xls

# The installed bench, by an operator who cannot write its folder.
check as_operator xvfb-run -a -s "-screen 0 1024x768x24" /usr/bin/python3 \
  "$source/tests/install/workbook_survives.py" /usr/bin/cellbench "$source/tests/support/read_xls.py"

# The library stays while the bench is installed; without the bench it
# still serves the program.
check removal_refused libsheetlink1
check is_installed libsheetlink1
dpkg_locked -r cellbench >/dev/null
check test ! -e /usr/bin/cellbench
check is_installed libsheetlink1
check is_installed libsheetlink-dev
edits "$work/pkg-config/own_program" without-bench.xls

# Nothing the operator started outlives the programs for long: the office
# ends with them. Then the user made for the test goes.
left=""
for _ in $(seq 30); do
  left=$(ps -u "$operator" -o pid=,args= || :)
  [ -z "$left" ] && break
  sleep 1
done
check test -z "$left"
[ -z "$left" ] || echo "still running as $operator: $left"
if userdel "$operator"; then operator=""; fi

# shellcheck disable=SC2086
dpkg_locked --purge $packages >/dev/null
installed=""
for package in $packages; do
  check test "$(state "$package")" = not-installed
done
finish
