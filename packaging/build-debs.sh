#!/bin/sh
# Makes the Debian packages libsheetlink1, libsheetlink-dev and cellbench
# (and their -dbgsym) from a build folder, with debhelper, in a copy of the
# debian folder beside this script: nothing is written into the sources.
# usage: build-debs.sh BUILD_DIR OUT_DIR
set -eu
build=$(realpath "$1")
mkdir -p "$2"
out=$(realpath "$2")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp -R "$(dirname "$0")/debian" "$work/"
cd "$work"
# The packages' version is the project's.
project=$(sed -n 's/^CMAKE_PROJECT_VERSION:[A-Z]*=//p' "$build/CMakeCache.txt")
changelog=$(dpkg-parsechangelog -S Version)
if [ "$project" != "$changelog" ]; then
  echo "$0: the project is at version $project, debian/changelog at $changelog" >&2
  exit 1
fi
# Libraries go into the architecture's folder (a build configured before
# the project chose it keeps lib in its cache).
libdir=$(sed -n 's/^CMAKE_INSTALL_LIBDIR:[A-Z]*=//p' "$build/CMakeCache.txt")
multiarch=lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH)
if [ "$libdir" != "$multiarch" ]; then
  echo "$0: the build installs libraries into $libdir, not $multiarch; reconfigure it with -DCMAKE_INSTALL_LIBDIR=$multiarch" >&2
  exit 1
fi
debian/rules binary BUILD="$build" OUT="$out"
