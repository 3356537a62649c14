#!/usr/bin/env bash
# A stage of the test command: one preset's ctest suite. ctest counts a
# GoogleTest program whose cases skipped as passed: each such case is named
# after the run, "skipped - TEST/CASE # WHY" (tests/support's listener marks
# them in the output ctest keeps), for tools/check/stages.sh to count apart.
# The i386 suite runs in the emulated machine where the host cannot run
# 32-bit code (DEVELOPERS.md, "The i386 tests"); PLYX_SKIP_I386_TESTS=1
# leaves it at the PE headers, and names each test left out "skipped by
# choice".
# usage: tools/check/suite.sh PRESET
set -euo pipefail
cd "$(dirname "$0")/../.."
preset=$1
build=build/$preset

skipped_cases() {
  [ -f "$build/Testing/Temporary/LastTest.log" ] || return 0
  awk '/^[0-9]+\/[0-9]+ Test: / { test = $3 }
    /^plyx-test-skipped: / { sub(/^plyx-test-skipped: /, ""); print "skipped - " test "/" $0 }' \
    "$build/Testing/Temporary/LastTest.log"
}

status=0
if [ "$preset" != windows-x86 ]; then
  ctest --preset "$preset" || status=$?
elif [ "${PLYX_SKIP_I386_TESTS:-}" = 1 ]; then
  echo "PLYX_SKIP_I386_TESTS=1: the i386 tests are SKIPPED; only the PE headers are checked"
  ctest --preset windows-x86 -N -LE host |
    sed -n 's/^ *Test *#[0-9]*: \(.*\)$/skipped by choice - \1 # PLYX_SKIP_I386_TESTS=1/p'
  ctest --preset windows-x86 -L host || status=$?
else
  ctest --preset windows-x86 || status=$?
  runs=$build/i386-runs
  echo "i386 tests ran by: $(cat "$runs/runner" 2>/dev/null || echo nothing) $(cat "$runs/skipped" 2>/dev/null)"
fi
skipped_cases
exit "$status"
