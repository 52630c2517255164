#!/bin/sh
# The bench is bound to all ten functions when it starts: a library that
# lacks one, or no library at all, keeps it from starting.
# usage: binding_test.sh BIN_DIR
set -eu
bin=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/bin" "$work/lib"
cp "$bin/cellbench" "$work/bin/"
failures=0
expect_refused() { # what, expected loader message
  status=0
  QT_QPA_PLATFORM=offscreen timeout 10 "$work/bin/cellbench" >"$work/out.txt" 2>&1 || status=$?
  if [ "$status" -eq 124 ] || [ "$status" -eq 0 ] || ! grep -q "$2" "$work/out.txt"; then
    echo "failed: $1 (status $status)"; cat "$work/out.txt"; failures=$((failures + 1))
  fi
}
expect_refused "no library" "libsheetlink.so.1"
# Nine of the ten functions.
cat >"$work/nine.c" <<'C'
#include <stdbool.h>
#include <stdint.h>
int32_t ExcelInit(void) { return 1; }
int32_t ExcelTerminate(void) { return 1; }
int32_t ExcelOpenFile(const char *p, int32_t m) { (void)p; (void)m; return 1; }
int32_t ExcelSetData(int32_t s, const char *a, const char *b, const char *t) { (void)s; (void)a; (void)b; (void)t; return 1; }
const char *ExcelGetData(int32_t s, const char *c) { (void)s; (void)c; return ""; }
int32_t ExcelSetCellSize(int32_t s, const char *a, const char *b, int32_t w, int32_t h) { (void)s; (void)a; (void)b; (void)w; (void)h; return 1; }
int32_t ExcelSetBorder(int32_t s, const char *a, const char *b, int32_t w) { (void)s; (void)a; (void)b; (void)w; return 1; }
int32_t ExcelSetAlignment(int32_t s, const char *a, const char *b, int32_t x, int32_t v) { (void)s; (void)a; (void)b; (void)x; (void)v; return 1; }
int32_t ExcelSetColor(int32_t s, const char *a, const char *b, int32_t r, int32_t g, int32_t l) { (void)s; (void)a; (void)b; (void)r; (void)g; (void)l; return 1; }
C
cc -shared -fPIC -Wl,-soname,libsheetlink.so.1 -o "$work/lib/libsheetlink.so.1" "$work/nine.c"
expect_refused "a library without ExcelMergeCells" "ExcelMergeCells"
if [ "$failures" -eq 0 ]; then echo "1 passed, 0 failed"; else echo "0 passed, 1 failed"; exit 1; fi
