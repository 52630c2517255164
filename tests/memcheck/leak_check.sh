#!/bin/sh
# The library leaks nothing per operation: under valgrind's memcheck, the
# memory definitely lost after 10,000 mixed operations is what is lost after
# 1,000 (UNO's type descriptions, made once and kept for the process's life).
# usage: leak_check.sh SHEETLINK_BENCH WORKBOOK
set -eu
bench=$1
source=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
lost() {
  cp "$source" "$work/Test.xls"
  SHEETLINK_HEADLESS=1 valgrind --leak-check=full --log-file="$work/memcheck.log" \
    "$bench" growth "$work/Test.xls" "$1" >/dev/null
  sed -n 's/.*definitely lost: \([0-9,]*\) bytes.*/\1/p' "$work/memcheck.log" | tr -d ,
}
few=$(lost 1000)
many=$(lost 10000)
echo "definitely lost after 1,000 operations: ${few:-0} bytes; after 10,000: ${many:-0} bytes"
if [ "${few:-0}" != "${many:-0}" ]; then
  grep -A30 "definitely lost in loss record" "$work/memcheck.log" >&2
  echo "0 passed, 1 failed"
  exit 1
fi
echo "1 passed, 0 failed"
