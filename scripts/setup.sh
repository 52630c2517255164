#!/bin/sh
# Installs what cellbench needs on Debian 12. `setup.sh run`: what building
# and running the bench takes. `setup.sh test` (the default): that, and what
# the tests and the benchmarks take besides. Quiet and quick when
# everything is there already.
set -eu
run="cmake g++ make pkg-config qt6-base-dev qt6-base-dev-tools libgl-dev libxcb1-dev libicu-dev libssl-dev
  libzip-dev libexpat1-dev libreoffice-calc libreoffice-dev fonts-nanum fonts-liberation2 xvfb xauth"
test="googletest libgtest-dev python3-xlrd clang libclang-rt-14-dev valgrind
  xdotool xclip x11-apps x11-utils libxfixes3 netpbm python3-uno debhelper lintian
  clang-format shellcheck git bindfs python3-olefile"
case "${1:-test}" in
  run) packages=$run ;;
  test) packages="$run $test" ;;
  *) echo "usage: setup.sh [run|test]" >&2; exit 2 ;;
esac
missing=""
for package in $packages; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" ||
    missing="$missing $package"
done
[ -z "$missing" ] && exit 0
echo "Installing:$missing"
if [ "$(id -u)" -eq 0 ]; then sudo=""; else sudo="sudo"; fi
$sudo apt-get update -qq
# One word a package: the list is split on purpose.
# shellcheck disable=SC2086
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends $missing
