#!/bin/sh
# Records the trace corpus anew: each family of corpus_driver.cpp run over
# the device emulator behind the tracing transport, with its output as the
# expected output of every replay. Run it by hand after a deliberate change
# of the bytes the library sends, from the source tree, with a release
# build:
#   tests/trace/record-corpus.sh build/release
# It runs in a private /dev/shm when run as root (tests/support/run-isolated),
# so the emulated device starts at its power-on state.
set -eu
build=$(cd "${1:?usage: record-corpus.sh BUILD_DIR}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
if [ "$(id -u)" = 0 ] && [ -z "${KAV_ISOLATED:-}" ]; then
  exec "$here/../support/run-isolated" "$0" "$build"
fi
corpus="$here/corpus"
driver="$build/tests/trace/kavtrace_corpus_driver"
kavemu="$build/emulator/kavemu"

record() {
  family=$1
  shift
  "$kavemu" power-cycle
  "$kavemu" profile --width 64 --height 48 >/dev/null
  "$kavemu" fault clear
  [ $# -gt 0 ] && "$kavemu" fault add "$@"
  rm -f "$corpus/$family.pcap"
  LD_LIBRARY_PATH="$build/trace" KAV_TRACE_TRANSPORT="$build/emulator/libKavUSB20.so" \
    KAV_TRACE_FILE="$corpus/$family.pcap" "$driver" "$family" >"$corpus/$family.txt"
  # The replay of what was just recorded must give the same lines and find
  # every write the same.
  report=$(mktemp)
  LD_LIBRARY_PATH="$build/replay" KAV_REPLAY_FILE="$corpus/$family.pcap" KAV_REPLAY_REPORT="$report" \
    "$driver" "$family" 2>/dev/null | cmp -s - "$corpus/$family.txt" || { echo "$family: replay differs" >&2; exit 1; }
  [ ! -s "$report" ] || { cat "$report" >&2; exit 1; }
  rm -f "$report"
  echo "$family: $(wc -c <"$corpus/$family.pcap") bytes"
}

record info
record blocks
record controls
record raw
record image
record declined command decline --command 0x0204
record corrupt-frame frame corrupt --command 0x0501 --skip 1
record short-image image drop
