#!/bin/sh
# Fuzzes each fuzz target (fuzz/) for a bounded time, starting from its
# corpus in fuzz/corpus/<target>, when clang and its libFuzzer runtime are
# present. A crash, a sanitizer report, a leak or a fault the harness finds
# fails the run and leaves the input in build/fuzz/artifacts/. The corpus in
# the repository is left as it is: new inputs go to build/fuzz/work/.
#   scripts/fuzz.sh [seconds per target, default 60]
set -eu
cd "$(dirname "$0")/.."
seconds="${1:-60}"
targets="operations images"

if ! command -v clang++ >/dev/null 2>&1; then
  echo "fuzz: clang++ is not installed: no fuzzing (every build still replays the corpus)"
  exit 0
fi
probe=$(mktemp -d)
trap 'rm -rf "$probe"' EXIT
printf 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char*, unsigned long) { return 0; }\n' >"$probe/t.cpp"
if ! clang++ -fsanitize=fuzzer "$probe/t.cpp" -o "$probe/t" 2>/dev/null; then
  echo "fuzz: clang++ has no libFuzzer runtime (Debian: libclang-rt-14-dev): no fuzzing"
  exit 0
fi

scripts/build.sh fuzz
mkdir -p build/fuzz/artifacts
failed=""
for target in $targets; do
  work="build/fuzz/work/$target"
  log="build/fuzz/$target.log"
  mkdir -p "$work"
  status=0
  build/fuzz/fuzz/kav_fuzz_$target -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="build/fuzz/artifacts/$target-" \
    "$work" "fuzz/corpus/$target" >"$log" 2>&1 || status=$?
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log")
  cov=$(sed -n 's/^#[0-9]*[[:space:]]*DONE[[:space:]]*cov: \([0-9]*\).*/\1/p' "$log")
  if [ "$status" -ne 0 ]; then
    echo "fuzz $target: FAILED (status $status); the input is in build/fuzz/artifacts/"
    tail -n 40 "$log"
    failed="$failed $target"
  else
    echo "fuzz $target: ${runs:-?} runs in ${seconds} s, ${rate:-?} a second, ${cov:-?} edges covered, nothing found"
  fi
done
[ -z "$failed" ] || { echo "fuzz: failed:$failed"; exit 1; }
