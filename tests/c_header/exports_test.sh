#!/bin/sh
# The library's dynamic symbols are its ten functions and nothing else.
# usage: exports_test.sh LIBRARY
set -eu
expected="ExcelGetData
ExcelInit
ExcelMergeCells
ExcelOpenFile
ExcelSetAlignment
ExcelSetBorder
ExcelSetCellSize
ExcelSetColor
ExcelSetData
ExcelTerminate"
actual=$(nm -D --defined-only --format=posix "$1" | cut -d' ' -f1 | sort)
if [ "$actual" != "$expected" ]; then
  echo "exported besides the ten:"
  printf '%s\n' "$actual" | grep -vxF "$expected" || true
  echo "missing of the ten:"
  printf '%s\n' "$expected" | grep -vxF "$actual" || true
  echo "0 passed, 1 failed"
  exit 1
fi
echo "1 passed, 0 failed"
