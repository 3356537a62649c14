#!/usr/bin/env bash
# The fast lane: what a contributor runs before every commit, without root,
# once tools/setup.sh has set the machine up. Builds the native debug and
# sanitizer presets and the Windows x86-64 one (every warning an error), runs
# their suites (the Windows one under wine64), and checks the style: the
# stages of tools/check.sh that need no root and no clean system, with its
# summary. The packages, the clean systems, the i386 suite, the
# reproducibility check and the fuzzers are left to tools/check.sh.
# Suites run with one test per core (ctest -j); PLYX_FAST_JOBS changes it.
set -uo pipefail
cd "$(dirname "$0")/.." || exit

stage_logs=build/fast-check
rm -rf "$stage_logs"
. tools/check/stages.sh
export CTEST_PARALLEL_LEVEL=${PLYX_FAST_JOBS:-$(nproc)}

presets=(linux-debug linux-asan windows-x64)
for preset in "${presets[@]}"; do
  stage "build-$preset" -- bash tools/check/build.sh "$preset"
done
stage style --after build-linux-debug -- bash tools/check/style.sh build/linux-debug
for preset in "${presets[@]}"; do
  stage "test-$preset" --after "build-$preset" -- bash tools/check/suite.sh "$preset"
done

stage_summary
