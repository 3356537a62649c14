#!/usr/bin/env bash
# testbeds/i386/run.sh's record and replay, on this host with a stand-in for the
# guest's Wine: two tests making the same call twice each get their own
# records back, in order, in parallel (ctest -j), and a second replay after
# the i386_replay reset answers the same; twenty parallel calls are all
# counted.
# usage: i386_replay_test.sh I386_RUN
set -euo pipefail
run=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/bin" "$work/build/i386-runs"
cat >"$work/bin/wine" <<'WINE'
#!/bin/bash
n=$(($(cat "$CALLS" 2>/dev/null || echo 0) + 1))
echo "$n" >"$CALLS"
echo "$PLYX_I386_TEST: $* call $n"
exit "$n"
WINE
chmod +x "$work/bin/wine"
prefix="$work/build/wineprefix" runs="$work/build/i386-runs"

for test in one two; do
  for _ in 1 2; do
    PATH="$work/bin:$PATH" CALLS="$work/calls.$test" PLYX_I386_RECORD=1 PLYX_GUEST_PREFIX=/none PLYX_I386_TEST=$test \
      "$run" "$prefix" prog.exe a >/dev/null || true
  done
done
echo emulated >"$runs/runner"

replay() {  # replay TEST: both calls, their output and status
  local _
  for _ in 1 2; do
    PLYX_I386_TEST=$1 "$run" "$prefix" prog.exe a && echo "status 0" || echo "status $?"
  done
}
expect() { printf '%s: prog.exe a call 1\nstatus 1\n%s: prog.exe a call 2\nstatus 2\n' "$1" "$1"; }
for round in first second; do
  rm -rf "$runs/replayed"  # what the i386_replay test does
  replay one >"$work/one" & replay two >"$work/two" & wait
  for test in one two; do
    diff -u <(expect $test) "$work/$test" || { echo "the $round replay of test $test differs"; exit 1; }
  done
done

rm -rf "$runs/replayed"
for _ in $(seq 20); do PLYX_I386_TEST=many "$run" "$prefix" prog.exe a >/dev/null 2>&1 & done
wait
counted=$(cat "$runs/replayed/"*.count)
[ "$counted" = 20 ] || { echo "20 parallel calls counted as $counted"; exit 1; }
echo "record and replay: ok"
