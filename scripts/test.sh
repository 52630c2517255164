#!/bin/sh
# Sets up, builds and runs every test.
set -eu
cd "$(dirname "$0")/.."
scripts/setup.sh test
scripts/build.sh default
ctest --preset default -j "$(nproc)"
# Again with AddressSanitizer and UndefinedBehaviorSanitizer; the fuzzers
# carry their own, and valgrind cannot run what they instrument.
scripts/build.sh asan
ctest --preset asan -j "$(nproc)" -E '^(fuzz_|memcheck_)'
