#!/bin/sh
# Sets up, builds and runs every test: the release build, the sanitizer
# build, and the Windows build under Wine.
set -eu
cd "$(dirname "$0")/.."
KAV_WINDOWS=1 scripts/setup.sh

scripts/build.sh release
(cd build/release && ctest --output-on-failure -j "$(nproc)" --timeout 300)

# An application's view: install the library, build the plain C example
# against the installed copy and run it over the emulator.
stage="$PWD/build/stage"
rm -rf "$stage"
cmake --install build/release --prefix "$stage" >/dev/null
libdir="$(dirname "$(find "$stage" -name 'libKav4600u.so*' | head -n 1)")"
cc -std=c99 -Wall -Wextra -Werror examples/device_info.c -I"$stage/include" -L"$libdir" -lKav4600u \
  -o "$stage/device_info"
LD_LIBRARY_PATH="$libdir:$PWD/build/release/emulator" tests/support/run-isolated "$stage/device_info"

scripts/build.sh sanitize
(cd build/sanitize && ctest --output-on-failure -j "$(nproc)" --timeout 600)

if [ -x scripts/test-windows.sh ]; then
  scripts/test-windows.sh
fi
