#!/bin/sh
# Installs what a fresh Debian 12 machine lacks to build and test the project.
# Run as root (or with sudo available). Packages already present are skipped.
set -eu

packages="cmake g++ make pkg-config libgtest-dev libgmock-dev libbenchmark-dev
libpng-dev libcli11-dev nlohmann-json3-dev binutils util-linux
help2man dpkg-dev file lintian g++-multilib qemu-user
python3 python3-numpy python3-pytest python3-setuptools python3-wheel python3-installer python3-pip python3-venv python3-png
libsdl2-dev xvfb xauth xdotool imagemagick
clang libclang-rt-14-dev"
if [ "${KAV_WINDOWS:-0}" = 1 ]; then
  packages="$packages mingw-w64 wine wine64"
fi

missing=""
for p in $packages; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
[ -z "$missing" ] && exit 0

echo "Installing:$missing"
sudo=""
[ "$(id -u)" = 0 ] || sudo="sudo"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends $missing
