#!/usr/bin/env bash
# Step 4 of the i386 road, on this host: answers a call of an i386 program
# with what the emulated machine recorded for the same call of the same test
# (record.sh): its output, its error output and its exit status. The
# i386_replay test empties RUNS/replayed before the tests, so every ctest
# run replays from the first call, without a new boot.
# usage (by run.sh): replay.sh RUNS PROGRAM [ARGUMENT...]
set -u
here=$(cd "$(dirname "$0")" && pwd)
. "$here/call.sh"
runs=$1
shift
record=$(call_file "$runs/replayed" "$runs" "$@") || exit 1
if [ ! -f "$record.status" ]; then
  echo "replay.sh: this call was not made in the emulated machine (see $runs/guest-ctest.log): $*" >&2
  exit 1
fi
cat "$record.out"
cat "$record.err" >&2
exit "$(cat "$record.status")"
