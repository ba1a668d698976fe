#!/bin/sh
# Configures and builds one flavour of the project into build/<flavour>,
# from its configure preset in CMakePresets.json.
#   scripts/build.sh release   warnings as errors
#   scripts/build.sh sanitize  AddressSanitizer + UndefinedBehaviorSanitizer
set -eu
cd "$(dirname "$0")/.."
flavour="${1:-release}"
case "$flavour" in
  release|sanitize) ;;
  *) echo "unknown flavour: $flavour" >&2; exit 2 ;;
esac
cmake --preset "$flavour" >/dev/null
cmake --build "build/$flavour" -j "$(nproc)"
