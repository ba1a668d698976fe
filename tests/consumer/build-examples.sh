#!/bin/sh
# The examples' own CMake project, as a reader of the development package
# builds it: installs this build (library, development files, tools with
# the emulator) into a scratch prefix, builds examples/consumer from where
# the development component installed it, and runs both programs over the
# installed emulator.
#
#   build-examples.sh BUILD_DIR WORKDIR
#
# Run it inside tests/support/run-isolated: the programs create the
# machine-wide lock and the emulated device.
set -eu
build="$1"
work="$2"
here="$(cd "$(dirname "$0")" && pwd)"
rm -rf "$work"
mkdir -p "$work"
for component in runtime development tools; do
  cmake --install "$build" --prefix "$work/prefix" --component "$component" >/dev/null
done
consumer="$(find "$work/prefix" -path '*/doc/libkav4600u-dev/examples/consumer' -type d)"
[ -f "$consumer/CMakeLists.txt" ] || { echo "build-examples: no examples/consumer installed" >&2; exit 1; }
cmake -S "$consumer" -B "$work/build" -DCMAKE_PREFIX_PATH="$work/prefix" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$work/build" >/dev/null
emulator="$(dirname "$(find "$work/prefix" -path '*/emulator/libKavUSB20.so')")"
expect="$here/../examples"
env -u LD_LIBRARY_PATH LD_LIBRARY_PATH="$emulator" \
  sh "$expect/expect-output.sh" "$expect/device_info.out" "$work/build/device_info"
env -u LD_LIBRARY_PATH LD_LIBRARY_PATH="$emulator" \
  sh "$expect/expect-output.sh" "$expect/capture_series.out" "$work/build/capture_series" 640 480 3
echo "build-examples: the installed examples build with find_package(Kav4600u) and run"
