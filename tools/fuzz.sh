#!/usr/bin/env bash
# Builds the libFuzzer targets and runs each for SECONDS (default 60) on the
# seed corpus, keeping what they find in build/linux-fuzz/corpus/.
# usage: tools/fuzz.sh [SECONDS] [TARGET...]   (targets: thumbnail reader base64)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
shift || true
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(thumbnail reader base64)

cmake --preset linux-fuzz >/dev/null
cmake --build --preset linux-fuzz
build=build/linux-fuzz
python3 fuzz/make_corpus.py "$build/seeds"
for target in "${targets[@]}"; do
  mkdir -p "$build/corpus/$target" "$build/findings/$target"
  echo "== fuzz_$target for ${seconds}s"
  # A slow input (10 s) or one that needs over 2 GiB counts as a finding.
  "$build/fuzz/fuzz_$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -dict=fuzz/plyx.dict -artifact_prefix="$build/findings/$target/" -print_final_stats=1 \
    "$build/corpus/$target" "$build/seeds/$target" 2>&1 | grep -E '^(Done|stat::number_of_executed_units|==[0-9]+==|SUMMARY)' || true
  if [ -n "$(ls -A "$build/findings/$target")" ]; then
    echo "fuzz_$target found inputs that fail: $build/findings/$target" >&2
    exit 1
  fi
done
