#!/bin/sh
# Configures and builds one flavour of the project into build/<flavour>,
# from its configure preset in CMakePresets.json.
#   scripts/build.sh release   warnings as errors
#   scripts/build.sh sanitize  AddressSanitizer + UndefinedBehaviorSanitizer
#   scripts/build.sh tsan      ThreadSanitizer: only the library, the
#                              emulator, the unit tests and the library's
#                              tests (its build preset names them)
#   scripts/build.sh fuzz      the libFuzzer targets only, with clang
#                              (scripts/fuzz.sh runs them)
#   scripts/build.sh i386      32-bit x86, run under qemu-i386: only the
#                              library, the emulator and the tests it runs
#                              (its build preset names them); its word-size
#                              tests meet build/release's processes
set -eu
cd "$(dirname "$0")/.."
flavour="${1:-release}"
case "$flavour" in
  release|sanitize|tsan|fuzz|i386) ;;
  *) echo "unknown flavour: $flavour" >&2; exit 2 ;;
esac
cmake --preset "$flavour" >/dev/null
cmake --build --preset "$flavour" -j "$(nproc)"
