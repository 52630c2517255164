#!/bin/sh
# Builds and runs the benchmark under a virtual display; prints one figure a
# line with its ratios, then the goals met and missed.
set -eu
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh default
exec xvfb-run -a -s "-screen 0 1024x768x24" /usr/bin/python3 perf/run.py build/default
