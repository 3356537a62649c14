#!/usr/bin/env bash
# Instructions per benchmark, counted by callgrind: a figure that does not
# move with the machine's load, for comparing two builds of plyx_bench on a
# busy machine. Each benchmark runs once, one iteration, in a process of its
# own; only the measured call is counted (the documents' making is not).
# usage: bench/instructions.sh PLYX_BENCH_A PLYX_BENCH_B BENCHMARK...
#   prints a Markdown table: benchmark, instructions of A, of B, B / A
set -euo pipefail
a=$1 b=$2
shift 2

# The function whose calls are the measured work of benchmark $1.
measured() {
  case "$1" in
    BM_PlainExpat*) echo 'XML_Parse' ;;
    BM_*ImageAlone) echo '*DecodeAlone(*' ;;
    BM_WideTag*) echo '*Extract(benchmark::State*' ;;
    *) echo '*Thumbnail(benchmark::State*' ;;
  esac
}

count() {  # count BENCH_PROGRAM BENCHMARK: prints the instructions counted
  local out
  out=$(mktemp)
  valgrind --tool=callgrind --callgrind-out-file="$out" --collect-atstart=no --toggle-collect="$(measured "$2")" \
    "$1" --benchmark_filter="^$2\$" --benchmark_min_time=0.000001 --benchmark_repetitions=1 >/dev/null 2>&1
  sed -n 's/^summary: *//p' "$out"
  rm -f "$out"
}

echo "| benchmark | A | B | B / A |"
echo "|---|---|---|---|"
for bench in "$@"; do
  x=$(count "$a" "$bench")
  y=$(count "$b" "$bench")
  echo "| $bench | $x | $y | $(awk -v x="$x" -v y="$y" 'BEGIN { printf "%.2f", y / x }') |"
done
