#!/bin/sh
# Sets up, builds and runs every test: the release build, the sanitizer
# build, the ThreadSanitizer build, a bounded fuzzing run, the 32-bit build
# under qemu-i386, and the Windows build under Wine.
set -eu
cd "$(dirname "$0")/.."
KAV_WINDOWS=1 scripts/setup.sh

# As root every test that loads the library or the emulator runs in a
# private /dev/shm (tests/support/run-isolated); one that does not meets the
# others on the machine's objects, and leaves its own behind, which is how
# such a test shows itself here.
shm_objects() { ls /dev/shm 2>/dev/null | grep -E '^(kav|mutx_kav)' || true; }
check_isolated() {
  if [ "$(id -u)" = 0 ] && [ "$(shm_objects)" != "$shm_before" ]; then
    echo "tests of $1 left objects in /dev/shm, so they ran outside their private one:" >&2
    shm_objects >&2
    exit 1
  fi
}
shm_before=$(shm_objects)

# The tests through the USB path (kavemu usb, libusb's Linux backend) are
# left out of a build that lacks libusb or umockdev; here they must run.
require_usb_tests() {
  if ! (cd "build/$1" && ctest -N -R '^(UsbTest|Modes/UsbCapture|Endpoints/UsbEndpointFault)[.]' | grep -q 'Total Tests: [1-9]'); then
    echo "build/$1 has no tests through the USB path: are libusb-1.0-0-dev and libumockdev-dev installed?" >&2
    exit 1
  fi
}

scripts/build.sh release
require_usb_tests release
(cd build/release && ctest --output-on-failure -j "$(nproc)" --timeout 300)
check_isolated release

# An application's view: the Debian packages and an installed tree, used
# by programs built against them (no path into the build tree).
scripts/test-packages.sh

scripts/build.sh sanitize
require_usb_tests sanitize
(cd build/sanitize && ctest --output-on-failure -j "$(nproc)" --timeout 600)
check_isolated sanitize

# ThreadSanitizer: the unit tests and the library's tests of threads, over
# a build of the library and the emulator alone.
scripts/build.sh tsan
(cd build/tsan && ctest --output-on-failure -j "$(nproc)" --timeout 600)
check_isolated tsan

# Fuzzing: each fuzz target for a minute from its corpus, when clang is
# present (every other build replays the corpus as a test).
scripts/fuzz.sh 60

# 32-bit code: the core, the unit tests and the real-process tests, under
# qemu-i386; its 32-bit processes meet the release build's 64-bit ones.
scripts/build.sh i386
(cd build/i386 && ctest --output-on-failure -j "$(nproc)" --timeout 300)
check_isolated i386

if [ -x scripts/test-windows.sh ]; then
  scripts/test-windows.sh
fi
