# shellcheck shell=bash
# Sourced by the test commands (tools/check.sh, tools/fast_check.sh): runs
# each stage of the table they list, and the summary at the end.
#
#   stage NAME [--after STAGE]... [--quiet] -- COMMAND [ARGUMENT...]
#
# runs COMMAND with its output shown and kept in $stage_logs/NAME.log, then
# prints one line with the stage's result, its checks and its time. A stage
# runs whatever became of the stages before it, except one it comes --after:
# when that one did not pass, it is reported as not run, with the reason.
# --quiet shows the output only when the command has ended (the check for
# processes left, which must not find a tee of its own output).
#
# The checks of a stage are counted from its output: ctest's closing line
# ("N% tests passed, F tests failed out of T") and TAP-like "ok - " and
# "not ok - " lines. A stage that fails without naming a failed check (a
# build, say) counts as one failed check, and so does one that did not run.
#
#   stage_summary
#
# prints the table of stages, the failed checks by name and the closing
# line "checks: N passed, N failed"; it returns 1 when anything failed.

stage_logs=${stage_logs:-build/check}
mkdir -p "$stage_logs"
declare -A stage_result=()
stage_order=()
stage_rows=()
stage_failures=()
stage_passed_total=0
stage_failed_total=0

stage() {
  local name=$1 quiet=0
  local after=()
  shift
  while [ "$1" != -- ]; do
    case $1 in
      --after) after+=("$2"); shift 2 ;;
      --quiet) quiet=1; shift ;;
      *) echo "stage $name: unknown option $1" >&2; return 2 ;;
    esac
  done
  shift
  stage_order+=("$name")
  local need
  for need in "${after[@]}"; do
    if [ "${stage_result[$need]:-}" != passed ]; then
      local why
      case ${stage_result[$need]:-} in
        failed) why="failed" ;;
        "not run") why="did not run" ;;
        *) why="is not in the table" ;;
      esac
      stage_result[$name]="not run"
      stage_failed_total=$((stage_failed_total + 1))
      stage_rows+=("$(printf '%-22s %-8s %6s   needs %s, which %s' "$name" "not run" "-" "$need" "$why")")
      stage_failures+=("$name: not run (needs $need, which $why)")
      echo "== $name: NOT RUN, it needs $need, which $why"
      return 0
    fi
  done

  local log="$stage_logs/$name.log" start=$SECONDS status
  echo "== $name"
  if [ "$quiet" = 1 ]; then
    "$@" >"$log" 2>&1
    status=$?
    cat "$log"
  else
    "$@" 2>&1 | tee "$log"
    status=${PIPESTATUS[0]}
  fi
  local seconds=$((SECONDS - start)) counts passed failed
  counts=$(awk '
    /tests passed, [0-9]+ tests failed out of/ { failed += $(NF-5); total += $NF }
    /^ok - / { total++ }
    /^not ok - / { total++; failed++ }
    END { print total - failed, failed + 0 }' "$log")
  read -r passed failed <<<"$counts"
  [ "$status" = 0 ] || [ "$failed" -gt 0 ] || failed=1
  stage_passed_total=$((stage_passed_total + passed))
  stage_failed_total=$((stage_failed_total + failed))
  if [ "$status" = 0 ] && [ "$failed" = 0 ]; then
    stage_result[$name]=passed
  else
    stage_result[$name]=failed
    local named
    named=$(awk -v stage="$name" '
      /The following tests FAILED:/ { listing = 1; next }
      listing && /^[ \t]+[0-9]+ - / { sub(/^[ \t]+[0-9]+ - /, ""); print stage ": " $0; next }
      listing { listing = 0 }
      /^not ok - / { sub(/^not ok - /, ""); print stage ": " $0 }' "$log")
    if [ -n "$named" ]; then
      mapfile -t -O "${#stage_failures[@]}" stage_failures <<<"$named"
    else
      stage_failures+=("$name: exit status $status (see $log)")
    fi
  fi
  stage_rows+=("$(printf '%-22s %-8s %5ss   %s passed, %s failed' "$name" "${stage_result[$name]}" "$seconds" \
    "$passed" "$failed")")
  echo "== $name: ${stage_result[$name]} in ${seconds}s ($passed passed, $failed failed)"
}

stage_summary() {
  echo
  echo "== stages"
  printf '%s\n' "${stage_rows[@]}"
  if [ ${#stage_failures[@]} -gt 0 ]; then
    echo "== failed"
    printf '  %s\n' "${stage_failures[@]}"
  fi
  echo "checks: $stage_passed_total passed, $stage_failed_total failed"
  [ "$stage_failed_total" = 0 ]
}
