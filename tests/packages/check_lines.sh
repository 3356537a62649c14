# shellcheck shell=bash disable=SC2034
# Sourced by the scripts that run inside the clean systems: one line per
# check, "ok - WHAT" or "not ok - WHAT", and the caller's $failed set to 1
# when any fails.
check() {  # check WHAT COMMAND...: runs COMMAND, its output shown only when it fails
  local what=$1 log
  shift
  log=$(mktemp)
  if "$@" >"$log" 2>&1; then
    echo "ok - $what"
  else
    echo "not ok - $what"
    sed 's/^/    /' "$log"
    failed=1
  fi
  rm -f "$log"
}
