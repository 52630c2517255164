#!/bin/sh
# The header's SHEETLINK_EXPORT functions are the one list of the library's
# exports: the library exports them and nothing else, the header's table of
# operations and the Debian symbols file name each of them.
# usage: exports_test.sh LIBRARY HEADER SYMBOLS_FILE
set -eu
failures=0
differs() { # what, its list
  if [ "$2" != "$declared" ]; then
    echo "$1 differs from the header's declarations:"
    printf '%s\n' "$2" | grep -vxF "$declared" | sed 's/^/  more: /' || true
    printf '%s\n' "$declared" | grep -vxF "$2" | sed 's/^/  missing: /' || true
    failures=$((failures + 1))
  fi
}
declared=$(grep -v '^ *# *define' "$2" | tr '\n' ' ' | grep -oE 'SHEETLINK_EXPORT[^(;]*\(' |
  sed -E 's/.*[ *]([A-Za-z_][A-Za-z0-9_]*) *\($/\1/' | sort)
if [ -z "$declared" ]; then
  echo "the header declares no SHEETLINK_EXPORT function"
  echo "0 passed, 1 failed"
  exit 1
fi
differs "the library's dynamic symbols" \
  "$(nm -D --defined-only --format=posix "$1" | cut -d' ' -f1 | sort)"
differs "the header's table of operations" \
  "$(sed -n '/The operations, in the order/,/^ \* The library exports/p' "$2" |
    sed -n -E 's/^ \*   (Excel[A-Za-z0-9_]*) .*/\1/p' | sort)"
differs "the Debian symbols file" "$(sed -n -E 's/^ ([A-Za-z_][A-Za-z0-9_]*)@Base .*/\1/p' "$3" | sort)"
if [ "$failures" -eq 0 ]; then echo "1 passed, 0 failed"; else echo "0 passed, 1 failed"; exit 1; fi
