#!/usr/bin/env bash
# Replays the kept fuzz corpus (fuzz/corpus/TARGET) and the seeds through
# each libFuzzer target built with clang's source-based coverage (the
# linux-coverage preset), and reports the line coverage of thumbnail/,
# server/ and platform/. With --show, also prints every line no input ran.
# usage: tools/coverage.sh [--show]
set -euo pipefail
cd "$(dirname "$0")/.."
build=build/linux-coverage
cmake --preset linux-coverage >/dev/null
cmake --build --preset linux-coverage >/dev/null
python3 fuzz/make_corpus.py "$build/seeds"
rm -rf "$build/profiles"
mkdir -p "$build/profiles"
objects=()
for target in thumbnail reader base64; do
  # -runs=0: each input once, nothing new tried.
  LLVM_PROFILE_FILE="$build/profiles/$target-%p.profraw" "$build/fuzz/fuzz_$target" -runs=0 \
    "fuzz/corpus/$target" "$build/seeds/$target" >"$build/replay_$target.log" 2>&1
  objects+=(-object "$build/fuzz/fuzz_$target")
done
objects+=(-object "$build/deliverables/libplyxwin.so")
# The codecs beside PNG are modules the platform loads on first use.
for module in "$build"/deliverables/libplyxwin-*.so; do objects+=(-object "$module"); done
llvm-profdata merge -sparse "$build"/profiles/*.profraw -o "$build/coverage.profdata"
sources=("$PWD/thumbnail" "$PWD/server" "$PWD/platform")
llvm-cov report "${objects[@]:1}" -instr-profile="$build/coverage.profdata" "${sources[@]}" | tee "$build/report.txt"
# Line coverage per folder.
awk '$1 ~ /^(thumbnail|server|platform)\// { split($1, path, "/"); lines[path[1]] += $8; missed[path[1]] += $9 }
     END { for (dir in lines) printf "%s/: %d of %d lines run (%.1f %%)\n", dir, lines[dir] - missed[dir], lines[dir],
           100 * (lines[dir] - missed[dir]) / lines[dir] }' "$build/report.txt" | sort
if [ "${1:-}" = "--show" ]; then
  llvm-cov show "${objects[@]:1}" -instr-profile="$build/coverage.profdata" -show-line-counts -format=text \
    "${sources[@]}" | grep -E '^ +[0-9]+\| +0\|' || true
fi
