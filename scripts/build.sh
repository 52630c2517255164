#!/bin/sh
# Configures and builds with the given preset (default: default).
set -eu
preset=${1:-default}
cd "$(dirname "$0")/.."
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset" -j "$(nproc)"
