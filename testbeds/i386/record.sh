#!/usr/bin/env bash
# Step 3 of the i386 road, in the guest: runs an i386 Windows program under
# Wine's WoW64 mode, in the guest's prefix, and records its command line,
# output and exit status in RUNS/recorded for replay.sh.
# usage (by run.sh): record.sh RUNS PROGRAM [ARGUMENT...]
set -u
here=$(cd "$(dirname "$0")" && pwd)
. "$here/call.sh"
runs=$1
shift
record=$(call_file "$runs/recorded" "$runs" "$@") || exit 1
printf '%s\n' "$@" >"$record.command"
WINEPREFIX=$PLYX_GUEST_PREFIX WINEDLLPATH=/opt/wine32pe WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" \
  wine "$@" >"$record.out" 2>"$record.err"
status=$?
echo "$status" >"$record.status"
cat "$record.out"
cat "$record.err" >&2
exit "$status"
