#!/bin/sh
# Sets up, builds and runs every test: the sources' form first, then the
# default preset's workflow (configure, build, test), then the same built
# with AddressSanitizer and UndefinedBehaviorSanitizer.
set -eu
cd "$(dirname "$0")/.."
scripts/setup.sh test
scripts/check-style.sh
CMAKE_BUILD_PARALLEL_LEVEL=$(nproc)
CTEST_PARALLEL_LEVEL=$(nproc)
export CMAKE_BUILD_PARALLEL_LEVEL CTEST_PARALLEL_LEVEL
cmake --workflow --preset default
cmake --workflow --preset asan
