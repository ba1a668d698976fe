#!/bin/sh
# Sets up, builds, and runs the main job: the kavro tool reads the device
# information and captures a picture, here from the device emulator.
set -eu
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh release
export LD_LIBRARY_PATH="$PWD/build/release/emulator${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}"
# The emulated device outlives its processes; start the demonstration from
# its power-on state, whatever an earlier session made of it.
build/release/emulator/kavemu power-cycle >/dev/null
build/release/tools/kavro info
build/release/tools/kavro capture -o capture.png
echo "Captured capture.png"
