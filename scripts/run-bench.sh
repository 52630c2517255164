#!/bin/sh
# Sets up, builds and starts the bench: only what running it takes, without
# the tests, in a build folder of its own (the run preset, build/run).
# Without a display the bench says how to give it one.
set -eu
cd "$(dirname "$0")/.."
scripts/setup.sh run
cmake --preset run >/dev/null
cmake --build --preset run -j "$(nproc)"
exec build/run/bin/cellbench
