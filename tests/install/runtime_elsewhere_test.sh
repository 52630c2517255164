#!/bin/sh
# The UNO runtime loaded from a folder that holds its library but not its
# settings, as the platform's library folder may: the library takes them
# from the office's program folder, and a program on it edits a workbook.
# usage: runtime_elsewhere_test.sh PROGRAM WORKBOOK READ_XLS
# (PROGRAM takes libuno_sal.so.3 from the folder runtime beside it)
set -eu
program=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$2" "$work/Test.xls"
failures=0
check() { if "$@"; then :; else echo "failed: $*"; failures=$((failures + 1)); fi; }

runtime=$(dirname "$program")/runtime
check test -n "$(ldd "$program" | grep -F "$runtime/libuno_sal.so.3")"
check test ! -e "$runtime/fundamentalrc"
check env SHEETLINK_HEADLESS=1 "$program" "$work/Test.xls" B2 "$(printf '\307\321\261\333 1-2.')"
check test "$(/usr/bin/python3 "$3" "$work/Test.xls" "text 0 B2")" = "text 한글 1-2."
if [ "$failures" -eq 0 ]; then echo "1 passed, 0 failed"; else echo "0 passed, 1 failed"; exit 1; fi
