# shellcheck shell=bash
# Sourced by the script tests: expect NAME EXPECTED ACTUAL prints "ok - NAME"
# when the two are the same, else "not ok - NAME" with both, and sets
# failed=1 for the test, which sets it to 0 first and ends with
# exit "$failed".

expect() {
  if [ "$2" = "$3" ]; then
    echo "ok - $1"
  else
    printf 'not ok - %s\n  expected: %s\n  got:      %s\n' "$1" "$2" "$3"
    # shellcheck disable=SC2034 # the sourcing test's own
    failed=1
  fi
}
