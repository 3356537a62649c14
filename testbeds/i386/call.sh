# shellcheck shell=bash
# Sourced by record.sh and replay.sh: the file a call is recorded
# in. A call is named by its test (PLYX_I386_TEST, which ctest sets for each
# test) and its command line, and numbered among the calls of that name in
# FOLDER. The number is taken under a lock: tests run in parallel (ctest -j)
# may make the same call.
# usage: record=$(call_file FOLDER RUNS COMMAND...)   -> RUNS/recorded/NAME.N
call_file() {
  local folder=$1 runs=$2 key count
  shift 2
  key=$(printf '%s\0' "${PLYX_I386_TEST:-}" "$@" | sha1sum | cut -c1-40)
  mkdir -p "$folder"
  count=$({
    flock 9 || exit 1
    count=$(($(cat "$folder/$key.count" 2>/dev/null || echo 0) + 1))
    echo "$count" >"$folder/$key.count"
    echo "$count"
  } 9>>"$folder/.lock") || return 1
  echo "$runs/recorded/$key.$count"
}
