#!/bin/sh
# Sets up, builds and runs every test: the release build, the sanitizer
# build, the ThreadSanitizer build, a bounded fuzzing run, the 32-bit build
# under qemu-i386, and the Windows build under Wine.
set -eu
cd "$(dirname "$0")/.."
KAV_WINDOWS=1 scripts/setup.sh

scripts/build.sh release
(cd build/release && ctest --output-on-failure -j "$(nproc)" --timeout 300)

# An application's view: the Debian packages and an installed tree, used
# by programs built against them (no path into the build tree).
scripts/test-packages.sh

scripts/build.sh sanitize
(cd build/sanitize && ctest --output-on-failure -j "$(nproc)" --timeout 600)

# ThreadSanitizer: the unit tests and the library's tests of threads, over
# a build of the library and the emulator alone.
scripts/build.sh tsan
(cd build/tsan && ctest --output-on-failure -j "$(nproc)" --timeout 600)

# Fuzzing: each fuzz target for a minute from its corpus, when clang is
# present (every other build replays the corpus as a test).
scripts/fuzz.sh 60

# 32-bit code: the core, the unit tests and the real-process tests, under
# qemu-i386; its 32-bit processes meet the release build's 64-bit ones.
scripts/build.sh i386
(cd build/i386 && ctest --output-on-failure -j "$(nproc)" --timeout 300)

if [ -x scripts/test-windows.sh ]; then
  scripts/test-windows.sh
fi
