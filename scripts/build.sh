#!/bin/sh
# Configures and builds one flavour of the project into build/<flavour>.
#   scripts/build.sh release   warnings as errors
#   scripts/build.sh sanitize  AddressSanitizer + UndefinedBehaviorSanitizer
set -eu
cd "$(dirname "$0")/.."
flavour="${1:-release}"
case "$flavour" in
  release)  extra="-DKAV_WERROR=ON" ;;
  sanitize) extra="-DKAV_WERROR=ON -DKAV_SANITIZE=ON -DKAV_BUILD_BENCH=OFF" ;;
  *) echo "unknown flavour: $flavour" >&2; exit 2 ;;
esac
cmake -S . -B "build/$flavour" -DCMAKE_BUILD_TYPE=RelWithDebInfo $extra >/dev/null
cmake --build "build/$flavour" -j "$(nproc)"
