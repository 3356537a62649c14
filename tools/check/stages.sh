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
# ("N% tests passed, F tests failed out of T"), where the tests it lists as
# skipped ("The following tests did not run:", "(Skipped)") count as
# skipped, not passed, and TAP-like lines: "ok - ", "not ok - ",
# "skipped - NAME # WHY" (tools/check/suite.sh writes one for each
# GoogleTest case that skipped inside a ctest test) and "skipped by choice -
# NAME # WHY" (a suite left out on request, PLYX_SKIP_I386_TESTS=1). A skip
# counts as skipped when it is by choice or tools/check/allowed_skips lists
# it for the stage; any other is a test this machine should run, and counts
# as failed. A stage that fails without naming a failed check (a build,
# say) counts as one failed check, and so do one that did not run and a
# ctest run that found no tests.
#
#   stage_summary
#
# prints the table of stages, the skipped checks and the failed ones by
# name and the closing line "checks: N passed, N failed, N skipped"; it
# returns 1 when anything failed.

stage_logs=${stage_logs:-build/check}
mkdir -p "$stage_logs"
declare -A stage_result=()
stage_order=()
stage_rows=()
stage_failures=()
stage_skips=()
stage_passed_total=0
stage_failed_total=0
stage_skipped_total=0
stage_allowed_skips=${stage_allowed_skips:-$(dirname "${BASH_SOURCE[0]}")/allowed_skips}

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
  local seconds=$((SECONDS - start)) passed=0 failed=0 skipped=0 kind check why
  local named=()
  # One line a check: "passed", "failed NAME", "skipped NAME # WHY" or
  # "chosen NAME # WHY".
  while IFS=' ' read -r kind check; do
    case $kind in
      passed) passed=$((passed + 1)) ;;
      failed) failed=$((failed + 1)); named+=("$name: $check") ;;
      chosen) skipped=$((skipped + 1)); stage_skips+=("$name: ${check%% # *}, by choice: ${check#* # }") ;;
      skipped)
        if why=$(stage_allowed "$name" "${check%% # *}"); then
          skipped=$((skipped + 1))
          stage_skips+=("$name: ${check%% # *}, allowed: $why")
        else
          failed=$((failed + 1))
          named+=("$name: ${check%% # *} skipped (${check#* # }), which this machine should run")
        fi
        ;;
    esac
  done < <(stage_checks "$log")
  if [ "$status" != 0 ] && [ "$failed" = 0 ]; then
    failed=1
    named+=("$name: exit status $status (see $log)")
  fi
  stage_passed_total=$((stage_passed_total + passed))
  stage_failed_total=$((stage_failed_total + failed))
  stage_skipped_total=$((stage_skipped_total + skipped))
  if [ "$failed" = 0 ]; then
    stage_result[$name]=passed
  else
    stage_result[$name]=failed
    stage_failures+=("${named[@]}")
  fi
  stage_rows+=("$(printf '%-22s %-8s %5ss   %s passed, %s failed, %s skipped' "$name" "${stage_result[$name]}" \
    "$seconds" "$passed" "$failed" "$skipped")")
  echo "== $name: ${stage_result[$name]} in ${seconds}s ($passed passed, $failed failed, $skipped skipped)"
}

# The checks in a stage's log, one a line (see stage).
stage_checks() {
  awk '
    function listed(line) { sub(/^[ \t]+[0-9]+ - /, "", line); return line }
    /tests passed, [0-9]+ tests failed out of/ { ran += $NF - $(NF-5); next }
    /^No tests were found!!!/ { print "failed ctest found no tests"; next }
    /^The following tests did not run:/ { block = "skipped"; next }
    /^The following tests FAILED:/ { block = "failed"; next }
    block == "skipped" && /^[ \t]+[0-9]+ - .* \(Skipped\)$/ {
      line = listed($0); sub(/ \(Skipped\)$/, "", line); ctest_skipped++; print "skipped " line " # ctest reports it skipped"; next
    }
    block == "failed" && /^[ \t]+[0-9]+ - / { print "failed " listed($0); next }
    block != "" && /^[ \t]+[0-9]+ - / { next }
    { block = "" }
    /^ok - / { print "passed" }
    /^not ok - / { sub(/^not ok - /, ""); print "failed " $0 }
    /^skipped - / { sub(/^skipped - /, ""); print "skipped " $0 }
    /^skipped by choice - / { sub(/^skipped by choice - /, ""); print "chosen " $0 }
    END { for (i = 0; i < ran - ctest_skipped; i++) print "passed" }' "$1"
}

# Prints why tools/check/allowed_skips allows a skip of CHECK in STAGE;
# fails when it does not.
stage_allowed() {
  local stage=$1 check=$2 pattern test why
  while read -r pattern test why; do
    case $pattern in '#'* | '') continue ;; esac
    # shellcheck disable=SC2053 # the stage's column is a glob
    if [[ $stage == $pattern ]] && [ "$test" = "$check" ]; then
      echo "$why"
      return 0
    fi
  done <"$stage_allowed_skips"
  return 1
}

stage_summary() {
  echo
  echo "== stages"
  printf '%s\n' "${stage_rows[@]}"
  if [ ${#stage_skips[@]} -gt 0 ]; then
    echo "== skipped"
    printf '  %s\n' "${stage_skips[@]}"
  fi
  if [ ${#stage_failures[@]} -gt 0 ]; then
    echo "== failed"
    printf '  %s\n' "${stage_failures[@]}"
  fi
  echo "checks: $stage_passed_total passed, $stage_failed_total failed, $stage_skipped_total skipped"
  [ "$stage_failed_total" = 0 ]
}
