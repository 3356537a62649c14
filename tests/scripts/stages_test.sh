#!/usr/bin/env bash
# tools/check/stages.sh over canned stage outputs: each stage's counts and
# result, the skips it allows (from an allowed list of the test's own), the
# checks it names as failed, and the closing line. The stages' own output
# goes to their logs only, so that none of it reads as this test's checks.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0
. "$here/expect.sh"

# A stage's command: prints the file it is given, exits with STATUS.
canned() { cat "$work/$1.out"; return "$2"; }

put() { printf '%s\n' "${@:2}" >"$work/$1.out"; }
put all-pass "100% tests passed, 0 tests failed out of 3"
put ctest-fails "67% tests passed, 1 tests failed out of 3" "" "The following tests FAILED:" \
  $'\t  2 - tool_tests (Failed)' "Errors while running CTest"
put ctest-skips "100% tests passed, 0 tests failed out of 3" "" "The following tests did not run:" \
  $'\t  2 - i386_machine (Skipped)' $'\t  3 - unit_tests (Skipped)'
put allowed-case "100% tests passed, 0 tests failed out of 2" \
  "skipped - tool_tests/ToolTest.Memory # a sanitizer's own address space is larger"
put unlisted-case "100% tests passed, 0 tests failed out of 2" \
  "skipped - unit_tests/BitmapTest.Webp # no WebP codec here"
put allowed-elsewhere "100% tests passed, 0 tests failed out of 2" \
  "skipped - tool_tests/ToolTest.Memory # a sanitizer's own address space is larger"
put by-choice "100% tests passed, 0 tests failed out of 2" "skipped by choice - unit_tests # PLYX_SKIP_I386_TESTS=1" \
  "skipped by choice - tool_tests # PLYX_SKIP_I386_TESTS=1"
put no-tests "Test project /somewhere" "No tests were found!!!"
put tap "ok - clang-format" "not ok - shellcheck: 2 warnings" "ok - clang-tidy"
put build-fails "error: something"
printf '%s\n' "# a comment, then STAGE (a glob), TEST, WHY" \
  "test-linux-*san tool_tests/ToolTest.Memory a sanitizer's own address space is larger than any limit" \
  >"$work/allowed"

# NAME STATUS RESULT COUNTS (as the stage's line gives them)
rows=(
  "all-pass 0 passed 3 passed, 0 failed, 0 skipped"
  "ctest-fails 8 failed 2 passed, 1 failed, 0 skipped"
  "ctest-skips 0 failed 1 passed, 2 failed, 0 skipped"
  "test-linux-asan 0 passed 2 passed, 0 failed, 1 skipped"
  "unlisted-case 0 failed 2 passed, 1 failed, 0 skipped"
  "allowed-elsewhere 0 failed 2 passed, 1 failed, 0 skipped"
  "by-choice 0 passed 2 passed, 0 failed, 2 skipped"
  "no-tests 0 failed 0 passed, 1 failed, 0 skipped"
  "tap 1 failed 2 passed, 1 failed, 0 skipped"
  "build-fails 2 failed 0 passed, 1 failed, 0 skipped"
)
cp "$work/allowed-case.out" "$work/test-linux-asan.out"
summary=$(
  cd "$work" || exit
  # shellcheck disable=SC2034 # both read by stages.sh
  stage_logs=$work/logs stage_allowed_skips=$work/allowed
  . "$here/../../tools/check/stages.sh"
  for row in "${rows[@]}"; do
    read -r name status _ <<<"$row"
    stage "$name" -- canned "$name" "$status" >"$work/$name.stage"
  done
  stage_summary
  echo "summary status $?"
)
for row in "${rows[@]}"; do
  read -r name _ result counts <<<"$row"
  expect "$name: $result ($counts)" "== $name: $result in 0s ($counts)" \
    "$(grep "^== $name: " "$work/$name.stage" | sed 's/ in [0-9]*s / in 0s /')"
done
expect "every failed check is named" \
  "ctest-fails: tool_tests (Failed)
ctest-skips: i386_machine skipped (ctest reports it skipped), which this machine should run
ctest-skips: unit_tests skipped (ctest reports it skipped), which this machine should run
unlisted-case: unit_tests/BitmapTest.Webp skipped (no WebP codec here), which this machine should run
allowed-elsewhere: tool_tests/ToolTest.Memory skipped (a sanitizer's own address space is larger), which this machine should run
no-tests: ctest found no tests
tap: shellcheck: 2 warnings
build-fails: exit status 2 (see $work/logs/build-fails.log)" \
  "$(sed -n '/^== failed$/,/^checks:/p' <<<"$summary" | sed '1d;$d;s/^  //')"
expect "every allowed skip is named with its reason" \
  "test-linux-asan: tool_tests/ToolTest.Memory, allowed: a sanitizer's own address space is larger than any limit
by-choice: unit_tests, by choice: PLYX_SKIP_I386_TESTS=1
by-choice: tool_tests, by choice: PLYX_SKIP_I386_TESTS=1" \
  "$(sed -n '/^== skipped$/,/^== failed$/p' <<<"$summary" | sed '1d;$d;s/^  //')"
expect "the closing line, and the summary fails" "checks: 16 passed, 8 failed, 3 skipped
summary status 1" "$(tail -n 2 <<<"$summary")"
exit "$failed"
