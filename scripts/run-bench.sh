#!/bin/sh
# Sets up, builds and starts the bench.
set -eu
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh default
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  cat >&2 <<'TXT'
cellbench is built (build/default/bin/cellbench), but it is a desktop program
and there is no display to show its window on. Run it from a desktop session,
or give it a virtual display:
  xvfb-run -a build/default/bin/cellbench
TXT
  exit 1
fi
exec build/default/bin/cellbench
