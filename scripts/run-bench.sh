#!/bin/sh
# Sets up, builds and starts the bench: only what running it takes, without
# the tests, in a build folder of its own (build/run). Without a display the
# bench says how to give it one.
set -eu
cd "$(dirname "$0")/.."
scripts/setup.sh run
cmake -S . -B build/run -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF >/dev/null
cmake --build build/run --target cellbench -j "$(nproc)"
exec build/run/bin/cellbench
