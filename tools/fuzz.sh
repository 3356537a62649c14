#!/usr/bin/env bash
# Builds the libFuzzer targets and runs each for SECONDS (default 60), from
# the corpus kept in fuzz/corpus/TARGET and the seeds of fuzz/make_corpus.py.
# What a run finds goes to build/linux-fuzz/corpus/TARGET; with --keep it is
# merged into fuzz/corpus/TARGET (minimised, so that a long run's coverage
# lasts) and the run is added to the ledger in docs/fuzzing.md.
# One line per target, "ok - fuzz_TARGET ..." only when it ran for SECONDS and
# found nothing, else "not ok - ..." and the end of its log; the script
# fails when any did.
# usage: tools/fuzz.sh [--keep] [SECONDS] [TARGET...]   (targets: thumbnail reader base64)
set -euo pipefail
cd "$(dirname "$0")/.."
keep=0
if [ "${1:-}" = "--keep" ]; then
  keep=1
  shift
fi
seconds=${1:-60}
shift || true
# libFuzzer takes -max_total_time=0 as "no limit".
[[ $seconds =~ ^[1-9][0-9]*$ ]] || { echo "fuzz.sh: SECONDS must be a whole number above 0, not '$seconds'" >&2; exit 2; }
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(thumbnail reader base64)

cmake --preset linux-fuzz >/dev/null
cmake --build --preset linux-fuzz
build=build/linux-fuzz
python3 fuzz/make_corpus.py "$build/seeds"
# A slow input (10 s) or one that needs over 2 GiB counts as a finding.
limits=(-timeout=10 -rss_limit_mb=2048 -dict=fuzz/plyx.dict)

# run_problem STATUS LOG FINDINGS: prints what went wrong with a run, and
# fails, unless it ended by itself after its time with nothing found.
run_problem() {
  local status=$1 log=$2 findings=$3 ran
  # libFuzzer warns of a flag it does not know, and runs on without it.
  if grep -m 1 '^WARNING: unrecognized flag' "$log"; then return 1; fi
  if [ "$status" != 0 ]; then echo "exit status $status"; return 1; fi
  if [ -n "$(ls -A "$findings")" ]; then echo "found inputs that fail: $findings"; return 1; fi
  ran=$(sed -n 's/^Done [0-9]* runs in \([0-9]*\) second(s)$/\1/p' "$log")
  if [ -z "$ran" ] || [ "$ran" -lt "$seconds" ]; then echo "ran ${ran:-no} seconds of $seconds"; return 1; fi
}

failed=0
for target in "${targets[@]}"; do
  kept=fuzz/corpus/$target
  found=$build/corpus/$target
  mkdir -p "$kept" "$found" "$build/findings/$target"
  echo "== fuzz_$target for ${seconds}s, from $(ls "$kept" | wc -l) kept inputs"
  log=$build/fuzz_$target.log
  status=0
  "$build/fuzz/fuzz_$target" -max_total_time="$seconds" "${limits[@]}" -artifact_prefix="$build/findings/$target/" \
    -print_final_stats=1 "$found" "$kept" "$build/seeds/$target" >"$log" 2>&1 || status=$?
  grep -E '^(Done|stat::number_of_executed_units|==[0-9]+==|SUMMARY)' "$log" || true
  if ! problem=$(run_problem "$status" "$log" "$build/findings/$target"); then
    echo "not ok - fuzz_$target: $problem"
    tail -n 30 "$log" | sed 's/^/    /'
    echo "    (the whole log: $log)"
    failed=1
    continue
  fi
  echo "ok - fuzz_$target ran ${seconds}s and found nothing"
  [ "$keep" = 1 ] || continue

  # The kept corpus anew: the fewest inputs that cover what the kept ones,
  # the seeds and this run's finds cover together.
  merged=$(mktemp -d)
  "$build/fuzz/fuzz_$target" -merge=1 "${limits[@]}" "$merged" "$kept" "$build/seeds/$target" "$found" \
    >"$build/merge_$target.log" 2>&1
  rm -rf "$kept"
  mv "$merged" "$kept"
  chmod 755 "$kept"
  inputs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
  coverage=$(grep -oE 'cov: [0-9]+ ft: [0-9]+' "$log" | tail -n 1)
  printf '| %s | fuzz_%s | %s s | %s | %s inputs, %s | %s | %s |\n' "$(date -u +%F)" "$target" "$seconds" \
    "$inputs" "$(ls "$kept" | wc -l)" "$(du -sh "$kept" | cut -f1)" "$coverage" "$(git rev-parse --short HEAD)" \
    >>docs/fuzzing.md
  echo "kept: $(ls "$kept" | wc -l) inputs in $kept; ledger row added to docs/fuzzing.md"
done
exit $failed
