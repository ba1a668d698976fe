#!/bin/sh
# The main job: installs what it needs, builds the library, the emulator
# and the kavro tool, and runs kavro over the emulator: it reads the device
# information and captures a picture. Nothing else is installed or built
# (scripts/test.sh installs and builds everything).
set -eu
cd "$(dirname "$0")/.."
scripts/setup.sh run
# The release build without the tests and the benchmarks, whose libraries
# the main job does not install, and optimised as the release build is but
# without debugging information, which makes up about a third of compiling
# the tools (CLI11 and nlohmann-json in every file). `cmake --preset
# release` turns the tests, the benchmarks and the debugging information
# (its build type) on again.
cmake --preset release -DKAV_BUILD_TESTS=OFF -DKAV_BUILD_BENCH=OFF -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_C_FLAGS_RELEASE="-O2 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" >/dev/null
cmake --build --preset release -j "$(nproc)" --target kav_main_job
export LD_LIBRARY_PATH="$PWD/build/release/emulator${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}"
# The emulated device outlives its processes; start the demonstration from
# its power-on state, whatever an earlier session made of it.
build/release/emulator/kavemu power-cycle >/dev/null
build/release/tools/kavro info
build/release/tools/kavro capture -o capture.png
echo "Captured capture.png"
