#!/usr/bin/env bash
# Sets up the machine, builds every preset and runs every test that can run
# here: native (debug and sanitizers) and Windows x86-64 under wine64. The
# i386 build is compiled, linked and checked, not run.
set -euo pipefail
cd "$(dirname "$0")/.."

bash tools/setup.sh

presets=(linux-debug linux-asan linux-tsan windows-x64 windows-x86)
for preset in "${presets[@]}"; do
  echo "== build $preset"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset"
done

# The Expat each build links, as it recorded it (docs/security.md).
for preset in linux-debug windows-x64 windows-x86; do
  echo "== $preset: $(sed -n 's/^#define PLYX_EXPAT_DESCRIPTION "\(.*\)"/\1/p' "build/$preset/generated/build_info.h")"
done

# windows-x86 runs only its host-side checks (the PE headers).
log=$(mktemp)
trap 'rm -f "$log"' EXIT
for preset in linux-debug linux-asan linux-tsan windows-x64 windows-x86; do
  echo "== test $preset"
  ctest --preset "$preset" | tee -a "$log"
done

# Each fuzzer for a bounded time on the seed corpus; tools/fuzz.sh runs
# them for longer.
echo "== fuzz"
bash tools/fuzz.sh "${PLYX_FUZZ_SECONDS:-60}"

# One closing line over every ctest run and the three fuzzers.
awk '/tests passed, [0-9]+ tests failed out of/ { failed += $(NF-5); total += $NF }
     END { printf "checks: %d passed, %d failed\n", total - failed + 3, failed }' "$log"
