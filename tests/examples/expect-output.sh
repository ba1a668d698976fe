#!/bin/sh
# Runs a program and checks what it printed:
#   expect-output.sh EXPECTED PROGRAM [ARGUMENTS...]
# The program must exit with 0 and print as many lines as EXPECTED has,
# each matching the extended regular expression on the same line of
# EXPECTED as a whole.
set -eu
expected="$1"
shift
if ! out="$("$@")"; then
  printf '%s\n' "$out"
  echo "expect-output: $1 did not exit with 0" >&2
  exit 1
fi
printf '%s\n' "$out"
printf '%s\n' "$out" | awk -v expected="$expected" '
  BEGIN { while ((getline line < expected) > 0) want[++n] = line }
  { if (NR > n || $0 !~ ("^(" want[NR] ")$")) { print "expect-output: line " NR " does not match: " (NR > n ? "(no more lines expected)" : want[NR]) > "/dev/stderr"; bad = 1 } }
  END { if (NR < n) { print "expect-output: " n - NR " lines missing, the first: " want[NR + 1] > "/dev/stderr"; bad = 1 }; exit bad }'
