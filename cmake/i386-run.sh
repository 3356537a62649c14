#!/usr/bin/env bash
# Runs an i386 Windows program for the windows-x86 tests, by the runner the
# i386_machine test chose and wrote to BUILD/i386-runs/runner:
#  wine32    this host runs 32-bit code: Wine's 32-bit loader, in PREFIX;
#  emulated  it cannot: the i386_machine test ran every test once in the
#            emulated machine, where this script ran each program for real
#            and recorded its output and exit status; here it replays them,
#            call by call, in the order they were made.
# usage: i386-run.sh PREFIX PROGRAM [ARGUMENT...]   (PREFIX is BUILD/wineprefix)
set -u
prefix=$1
shift
runs="$(dirname "$prefix")/i386-runs"

# The record of this call of COMMAND...: which call of the same command
# line it is is counted in FOLDER.
call_file() {
  local folder=$1 key count
  shift
  key=$(printf '%s\0' "$@" | sha1sum | cut -c1-40)
  mkdir -p "$folder"
  count=$(($(cat "$folder/$key.count" 2>/dev/null || echo 0) + 1))
  echo "$count" >"$folder/$key.count"
  echo "$runs/recorded/$key.$count"
}

if [ "${PLYX_I386_RECORD:-}" = 1 ]; then  # inside the emulated machine
  record=$(call_file "$runs/recorded" "$@")
  printf '%s\n' "$@" >"$record.command"
  WINEPREFIX=$PLYX_GUEST_PREFIX WINEDLLPATH=/opt/wine32pe WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" \
    wine "$@" >"$record.out" 2>"$record.err"
  status=$?
  echo "$status" >"$record.status"
  cat "$record.out"
  cat "$record.err" >&2
  exit "$status"
fi

case "$(cat "$runs/runner" 2>/dev/null)" in
  wine32)
    exec env PLYX_WINE=/usr/lib/wine/wine "$(dirname "$0")/wine-run.sh" "$prefix" "$@" ;;
  emulated)
    record=$(call_file "$runs/replayed" "$@")
    if [ ! -f "$record.status" ]; then
      echo "i386-run.sh: this call was not made in the emulated machine: $*" >&2
      exit 1
    fi
    cat "$record.out"
    cat "$record.err" >&2
    exit "$(cat "$record.status")" ;;
  *)
    echo "i386-run.sh: no i386 runner chosen; the i386_machine test chooses one" >&2
    exit 1 ;;
esac
