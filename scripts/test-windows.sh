#!/bin/sh
# Builds the Windows DLL for both targets with mingw-w64 and runs their tests:
#   build/windows-i686    the product, Kav4600u.dll (32-bit): built and
#                         inspected (exports, imports, shared section, version
#                         resource); this machine cannot run 32-bit code;
#                         then zipped (cpack), and the zip checked
#   build/windows-x86_64  the same sources, 64-bit: the same inspection, and
#                         the Windows tests in real processes under Wine,
#                         inside a virtual X display so that message boxes are
#                         real windows; then zipped too, and kavro.exe run
#                         from the unpacked zip over its emulator
set -eu
cd "$(dirname "$0")/.."

# The presets name only the toolchain file: what cannot be cross-built
# leaves itself out.
for target in i686 x86_64; do
  cmake --preset "windows-$target" >/dev/null
  cmake --build "build/windows-$target" -j "$(nproc)"
done

(cd build/windows-i686 && ctest --output-on-failure -j "$(nproc)")
cpack --preset windows-i686 >/dev/null
cmake -DBUILD=build/windows-i686 -P packaging/check-windows-zip.cmake
tests/support/run-in-xvfb -- ctest --test-dir build/windows-x86_64 --output-on-failure -j "$(nproc)" --timeout 600
cpack --preset windows-x86_64 >/dev/null
wine=$(sed -n 's/^KAV_WINE:FILEPATH=//p' build/windows-x86_64/CMakeCache.txt)
WINEPREFIX="$PWD/build/windows-x86_64/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml= \
  tests/support/run-in-xvfb -- cmake -DBUILD=build/windows-x86_64 -DWINE="$wine" -P packaging/check-windows-zip.cmake
