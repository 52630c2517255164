#!/bin/sh
# Builds and runs the benchmarks; prints one figure a line, the ratio last.
set -eu
cd "$(dirname "$0")/.."
scripts/setup.sh
command -v xdotool >/dev/null || { [ "$(id -u)" -eq 0 ] && apt-get install -y -qq xdotool || sudo apt-get install -y -qq xdotool; }
dpkg-query -W python3-uno >/dev/null 2>&1 || { [ "$(id -u)" -eq 0 ] && apt-get install -y -qq python3-uno || sudo apt-get install -y -qq python3-uno; }
scripts/build.sh default
exec xvfb-run -a -s "-screen 0 1024x768x24" /usr/bin/python3 perf/run.py build/default
