#!/bin/sh
# Watch the emulated device live: sets up and builds what the view needs
# (kavro, kavemu and the emulator of the release build), turns on the
# emulator's USB 2.0 timing so that the rates are those of a real device,
# and opens kavro view on it. Arguments go to kavro view (--histogram,
# --pl, ...). Needs a display; kavemu in another terminal changes the device
# while it runs (see the README).
set -eu
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)" --target kavro kavemu kavro_emulator >/dev/null
export LD_LIBRARY_PATH="$PWD/build/release/emulator${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}"
build/release/emulator/kavemu pacing on
exec build/release/tools/kavro view "$@"
