#!/usr/bin/env bash
# How ctest starts an i386 Windows program (the windows-x86 build's
# CMAKE_CROSSCOMPILING_EMULATOR): by the runner the i386_machine test chose
# and wrote to BUILD/i386-runs/runner. DEVELOPERS.md, "The i386 tests",
# walks the road.
#  wine32    this host runs 32-bit code: Wine's 32-bit loader, in PREFIX;
#  emulated  in the guest (suite-job.sh sets PLYX_I386_RECORD=1), step 3:
#            the program runs and is recorded (record.sh); on this
#            host, step 4: the recorded call is replayed (replay.sh);
#  skipped   the set-up could not run; every test is skipped (status 77).
# usage: run.sh PREFIX PROGRAM [ARGUMENT...]   (PREFIX is BUILD/wineprefix)
set -u
here=$(cd "$(dirname "$0")" && pwd)
prefix=$1
runs="$(dirname "$prefix")/i386-runs"
[ "${PLYX_I386_RECORD:-}" = 1 ] && exec "$here/record.sh" "$runs" "${@:2}"
case "$(cat "$runs/runner" 2>/dev/null)" in
  wine32) exec env PLYX_WINE=/usr/lib/wine/wine "$here/../wine/run.sh" "$@" ;;
  emulated) exec "$here/replay.sh" "$runs" "${@:2}" ;;
  skipped) echo "run.sh: SKIPPED, the i386 set-up did not run: $(cat "$runs/skipped")" >&2; exit 77 ;;
  *) echo "run.sh: no i386 runner chosen; the i386_machine test chooses one" >&2; exit 1 ;;
esac
