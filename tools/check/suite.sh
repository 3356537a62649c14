#!/usr/bin/env bash
# A stage of the test command: one preset's ctest suite. The i386 suite runs
# in the emulated machine where the host cannot run 32-bit code (DEVELOPERS.md,
# "The i386 tests"); PLYX_SKIP_I386_TESTS=1 leaves it at the PE headers, and
# says so.
# usage: tools/check/suite.sh PRESET
set -euo pipefail
cd "$(dirname "$0")/../.."
preset=$1
if [ "$preset" != windows-x86 ]; then
  exec ctest --preset "$preset"
fi
if [ "${PLYX_SKIP_I386_TESTS:-}" = 1 ]; then
  echo "PLYX_SKIP_I386_TESTS=1: the i386 tests are SKIPPED; only the PE headers are checked"
  exec ctest --preset windows-x86 -L host
fi
status=0
ctest --preset windows-x86 || status=$?
runs=build/windows-x86/i386-runs
echo "i386 tests ran by: $(cat "$runs/runner" 2>/dev/null || echo nothing) $(cat "$runs/skipped" 2>/dev/null)"
exit "$status"
