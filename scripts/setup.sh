#!/bin/sh
# Installs what a fresh Debian 12 machine lacks, as root (or with sudo
# available). Packages already present are skipped.
#   scripts/setup.sh run   what the main job (scripts/run.sh) needs: the
#                          compiler and the libraries of the library, the
#                          emulator and kavro
#   scripts/setup.sh       everything, to build and test the whole project
#                          (KAV_WINDOWS=1 adds mingw-w64 and Wine)
set -eu

run_packages="cmake g++ make pkg-config libstb-dev libcli11-dev nlohmann-json3-dev"
test_packages="libgtest-dev libgmock-dev libbenchmark-dev libpng-dev binutils util-linux
help2man doxygen dpkg-dev file lintian g++-multilib qemu-user
python3 python3-numpy python3-pytest python3-setuptools python3-wheel python3-installer python3-pip python3-venv python3-png
libsdl2-dev xvfb xauth xdotool imagemagick
libusb-1.0-0-dev umockdev libumockdev-dev
clang libclang-rt-14-dev
tshark"

case "${1:-all}" in
  run) packages="$run_packages" ;;
  all) packages="$run_packages $test_packages" ;;
  *) echo "usage: scripts/setup.sh [run|all]" >&2; exit 2 ;;
esac
if [ "${1:-all}" = all ] && [ "${KAV_WINDOWS:-0}" = 1 ]; then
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
