#!/bin/sh
# Sets up, builds and runs every test.
set -eu
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh default
export QT_QPA_PLATFORM=offscreen SHEETLINK_HEADLESS=1
ctest --preset default -j "$(nproc)"
