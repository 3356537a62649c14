#!/usr/bin/env bash
# The test command: sets up the machine, builds every preset and runs every
# test that can run here, one stage after another (each stage's file says
# what it does). Every stage runs, whatever became of the ones before it,
# unless it needs another's output: then it is reported as not run, and why.
# Each prints its result and time; the summary at the end names what failed
# and closes with "checks: N passed, N failed, N skipped". Fails when anything
# failed, or a test skipped that tools/check/allowed_skips does not list.
# PLYX_SKIP_I386_TESTS=1 leaves the i386 suite at its PE headers, and says so;
# PLYX_FUZZ_SECONDS sets each fuzzer's time (60).
set -uo pipefail
cd "$(dirname "$0")/.." || exit

# This script is the child subreaper of every process it starts: one whose
# parent ends is handed to it, not to init, so the last stage sees every
# process the tests left running (the attribute survives exec).
if [ "${PLYX_CHECK_REAPER:-}" != "$$" ]; then
  export PLYX_CHECK_REAPER=$$
  exec perl -e 'require "syscall.ph"; syscall(&SYS_prctl, 36, 1, 0, 0, 0) == 0 or die "prctl: $!\n"; exec @ARGV or die' \
    bash "$0" "$@"
fi

stage_logs=build/check
rm -rf "$stage_logs"
. tools/check/stages.sh
# The system trees' makers that are still running (when no stage needed
# their tree) are ended by their ids before the last stage looks for
# processes left, and on any exit.
tree_makers="$stage_logs/tree-makers.pids"
end_tree_makers() {
  [ -f "$tree_makers" ] || return 0
  local pid _
  while read -r pid; do
    kill "$pid" 2>/dev/null || continue
    for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null && sleep 0.2; done
  done <"$tree_makers"
  rm -f "$tree_makers"
}
trap end_tree_makers EXIT

stage setup -- bash tools/setup.sh
stage system-trees --after setup -- bash tools/check/start_system_trees.sh "$tree_makers"
for preset in linux-debug linux-asan linux-tsan windows-x64 windows-x86; do
  stage "build-$preset" --after setup -- bash tools/check/build.sh "$preset"
done
stage style --after build-linux-debug -- bash tools/check/style.sh build/linux-debug
for preset in linux-debug linux-asan linux-tsan windows-x64 windows-x86; do
  stage "test-$preset" --after "build-$preset" -- bash tools/check/suite.sh "$preset"
done
stage linux-packages --after setup -- bash tools/check/linux_packages.sh
stage clean-debian12 --after linux-packages -- bash tools/check/clean_system.sh debian12
stage clean-debian13 --after linux-packages -- bash tools/check/clean_system.sh debian13
stage reproducible --after setup -- bash tools/repro_check.sh
stage fuzz --after setup -- bash tools/fuzz.sh "${PLYX_FUZZ_SECONDS:-60}"
end_tree_makers
stage processes-left --quiet -- bash tools/check/no_process_left.sh $$

stage_summary
