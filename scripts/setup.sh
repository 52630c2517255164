#!/bin/sh
# Installs what cellbench needs to build, run and test on Debian 12.
# Quiet and quick when everything is there already.
set -eu
packages="cmake g++ make pkg-config qt6-base-dev qt6-base-dev-tools libgl-dev libxcb1-dev
  libreoffice-calc libreoffice-dev googletest libgtest-dev python3-xlrd
  xvfb xauth fonts-nanum fonts-liberation2 clang libclang-rt-14-dev valgrind
  xdotool xclip x11-apps netpbm python3-uno"
missing=""
for package in $packages; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" ||
    missing="$missing $package"
done
[ -z "$missing" ] && exit 0
echo "Installing:$missing"
if [ "$(id -u)" -eq 0 ]; then sudo=""; else sudo="sudo"; fi
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends $missing
