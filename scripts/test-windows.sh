#!/bin/sh
# Builds the Windows DLL for both targets with mingw-w64 and runs their tests:
#   build/windows-i686    the product, Kav4600u.dll (32-bit): built and
#                         inspected (exports, imports, shared section, version
#                         resource); this machine cannot run 32-bit code
#   build/windows-x86_64  the same sources, 64-bit: the same inspection, and
#                         the Windows tests in real processes under Wine,
#                         inside a virtual X display so that message boxes are
#                         real windows
set -eu
cd "$(dirname "$0")/.."

for target in i686 x86_64; do
  cmake -S . -B "build/windows-$target" \
    -DCMAKE_TOOLCHAIN_FILE="cmake/toolchains/$target-w64-mingw32.cmake" \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKAV_WERROR=ON \
    -DKAV_BUILD_BENCH=OFF -DKAV_BUILD_TOOLS=OFF >/dev/null
  cmake --build "build/windows-$target" -j "$(nproc)"
done

(cd build/windows-i686 && ctest --output-on-failure -j "$(nproc)")
(cd build/windows-x86_64 && xvfb-run -a ctest --output-on-failure -j "$(nproc)" --timeout 600)
