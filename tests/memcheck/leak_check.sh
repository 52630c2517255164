#!/bin/sh
# The library leaks nothing per operation: under valgrind's memcheck, the
# memory definitely lost after 10,000 mixed operations is no more than what
# is lost after 1,000 (UNO's type descriptions, made once and kept for the
# process's life). Which thread makes which of them first varies by a few
# blocks from run to run; a leak of even one byte per operation would show
# as 9,000 more.
# usage: leak_check.sh SHEETLINK_BENCH WORKBOOK
set -eu
bench=$1
source=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The bench's input: start, open, `count` operations on a walk of cells, end.
operations() {
  awk -v count="$1" -v workbook="$work/Test.xls" 'BEGIN {
    print "init"; print "open " workbook " 0"
    for (i = 0; i < count; i++) {
      cell = sprintf("%c%d", 65 + i % 20, int(i / 20) % 100 + 1)
      kind = i % 5
      if (kind == 0) print "data 0 " cell " " cell " growth"
      else if (kind == 1) print "get 0 " cell
      else if (kind == 2) print "border 0 " cell " " cell " 2"
      else if (kind == 3) print "color 0 " cell " " cell " " i % 256 " 0 0"
      else print "align 0 " cell " " cell " 0 " 1 + i % 3
    }
    print "terminate"
  }'
}

lost() {
  cp "$source" "$work/Test.xls"
  operations "$1" | SHEETLINK_HEADLESS=1 valgrind --leak-check=full \
    --log-file="$work/memcheck.log" "$bench" >"$work/answers.txt"
  # Every operation ran and succeeded, or what was measured is no use.
  answered=$(awk '$3 == 1' "$work/answers.txt" | wc -l)
  if [ "$answered" -ne $(($1 + 3)) ]; then
    echo "only $answered of $(($1 + 3)) operations succeeded" >&2
    return 1
  fi
  summary=$(sed -n 's/.*definitely lost: \([0-9,]*\) bytes.*/\1/p' "$work/memcheck.log" | tr -d ,)
  echo "${summary:-0}"
}
few=$(lost 1000) || { echo "0 passed, 1 failed"; exit 1; }
many=$(lost 10000) || { echo "0 passed, 1 failed"; exit 1; }
echo "definitely lost after 1,000 operations: $few bytes; after 10,000: $many bytes"
if [ "$many" -gt $((few + 1024)) ]; then
  grep -A30 "definitely lost in loss record" "$work/memcheck.log" >&2
  echo "0 passed, 1 failed"
  exit 1
fi
echo "1 passed, 0 failed"
