#!/usr/bin/env bash
# The benchmark rows with two Expats side by side. Natively, rows 1 to 4, 7
# and 8: linux-release with an old Expat against the same preset built with
# PLYX_EXPAT_FROM_SOURCE=ON, the source in .deps/expat (new). The old one is
# the system's libexpat, or OLD_EXPAT where given. Under wine64, rows 1 to
# 3 and 8, only where OLD_EXPAT is given: a windows-x64 build from it against
# windows-x64 (.deps/expat). OLD_EXPAT is an Expat tree with its ORIGIN file
# beside it (such as a Debian source an earlier setup fetched), or a release
# archive, whose tree is made here without the patches beside it
# (tools/expat_source.sh on a copy of the archive alone). The two programs
# run in alternating rounds, so that a change of the machine's load meets
# both alike; the rows come from the medians over all rounds.
# usage: bench/expat_versions.sh [ROUNDS] [OLD_EXPAT/expat | expat-X.Y.Z.tar.gz]
set -euo pipefail
cd "$(dirname "$0")/.."
rounds=${1:-3}
old_source=${2:-}
if [[ $old_source == *.tar.gz ]]; then
  # The archive with the publisher's checksums beside it, and no patches.
  release=$PWD/build/expat-versions/release
  rm -rf "$release"
  mkdir -p "$release/archive"
  ln -s "$(realpath "$old_source")" "$release/archive/$(basename "$old_source")"
  for sums in "$old_source.sha256" "$(dirname "$old_source")/SHA256SUMS"; do
    [ ! -f "$sums" ] || cp "$sums" "$release/archive/"
  done
  bash tools/expat_source.sh "$release/archive/$(basename "$old_source")" "$release/tree"
  old_source=$release/tree/expat
fi
native=(--benchmark_min_time=1 --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true
        --benchmark_report_aggregates_only=true --benchmark_out_format=json)

# Runs "old" and "new" ROUNDS times in turn; $1 is the output folder, $2 and
# $3 the commands that run each (called with the out file's path).
alternate() {
  local out=$1 old=$2 new=$3 i
  mkdir -p "$out"
  for i in $(seq "$rounds"); do
    "$old" "$out/old-$i.json" >/dev/null
    "$new" "$out/new-$i.json" >/dev/null
  done
  python3 bench/merge_rounds.py "$out/old.json" "$out"/old-*.json
  python3 bench/merge_rounds.py "$out/new.json" "$out"/new-*.json
}

# Prints ROWS of both OUT/old.json and OUT/new.json, each with the Expat its
# build recorded, then each benchmark's new time against its old one.
report() {
  local label=$1 out=$2 old_build=$3 new_build=$4 rows=$5 v build
  for v in old new; do
    build=$old_build
    [ "$v" = old ] || build=$new_build
    echo "$label, $v: $(sed -n 's/^#define PLYX_EXPAT_DESCRIPTION "\(.*\)"/\1/p' "$build/generated/build_info.h")"
    python3 bench/ratios.py "$out/$v.json" --rows "$rows"
  done
  python3 bench/merge_rounds.py --against "$out/old.json" "$out/new.json"
}

native_old_build=build/linux-release
if [ -n "$old_source" ]; then
  native_old_build=build/linux-release-old-expat
  cmake --preset linux-release -B "$native_old_build" -DPLYX_EXPAT_FROM_SOURCE=ON \
    -DPLYX_EXPAT_SOURCE_DIR="$old_source" >/dev/null
else
  cmake --preset linux-release >/dev/null
fi
cmake --build "$native_old_build" --target plyx_bench >/dev/null
cmake --preset linux-release -B build/linux-release-expat-source -DPLYX_EXPAT_FROM_SOURCE=ON >/dev/null
cmake --build build/linux-release-expat-source --target plyx_bench >/dev/null
filter='--benchmark_filter=Typical|EarlyPreview|DeepPreview|PlainExpat|Large|WideTag|TokenizedAttributes'
native_old() { "$native_old_build/bench/plyx_bench" "${native[@]}" "$filter" --benchmark_out="$1"; }
native_new() { build/linux-release-expat-source/bench/plyx_bench "${native[@]}" "$filter" --benchmark_out="$1"; }
out=$PWD/build/expat-versions/native
alternate "$out" native_old native_new
report Natively "$out" "$native_old_build" build/linux-release-expat-source 1,2,3,4,7,8

[ -n "$old_source" ] || exit 0
cmake --preset windows-x64 >/dev/null
cmake --build --preset windows-x64 --target plyx_bench >/dev/null
cmake --preset windows-x64 -B build/windows-x64-old-expat -DPLYX_EXPAT_SOURCE_DIR="$old_source" >/dev/null
cmake --build build/windows-x64-old-expat --target plyx_bench >/dev/null
filter='--benchmark_filter=Typical|EarlyPreview|DeepPreview|PlainExpat64|TokenizedAttributes'
wine_bench() {  # wine_bench BUILD OUT
  WINEPREFIX=$PWD/build/windows-x64/wineprefix WINEDEBUG=-all /usr/lib/wine/wine64 \
    "$1/deliverables/plyx_bench.exe" "${native[@]}" "$filter" --benchmark_out="Z:$2"
}
wine_old() { wine_bench build/windows-x64-old-expat "$1"; }
wine_new() { wine_bench build/windows-x64 "$1"; }
out=$PWD/build/expat-versions/wine64
alternate "$out" wine_old wine_new
report "Under wine64" "$out" build/windows-x64-old-expat build/windows-x64 1,2,3,8
