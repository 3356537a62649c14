#!/usr/bin/env bash
# Builds and runs the benchmarks (release, native) and prints the ratios,
# each measured side by side in the same run.
# usage: bench/run.sh [extra benchmark options]
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset linux-release >/dev/null
cmake --build --preset linux-release --target plyx_bench >/dev/null
out=build/linux-release/bench/results.json
build/linux-release/bench/plyx_bench --benchmark_min_time=1 --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true \
  --benchmark_report_aggregates_only=true --benchmark_out="$out" --benchmark_out_format=json "$@" >/dev/null
python3 bench/ratios.py "$out"

# Rows 1 to 3 again with the Windows x86-64 build under wine64: Wine's own
# imaging component, Debian's Expat source as the modules link it.
if [ -d .deps/benchmark ] && [ -x /usr/lib/wine/wine64 ]; then
  cmake --preset windows-x64 >/dev/null
  cmake --build --preset windows-x64 --target plyx_bench >/dev/null
  wine_out=$PWD/build/windows-x64/bench/results.json
  mkdir -p "$(dirname "$wine_out")"
  WINEPREFIX=$PWD/build/windows-x64/wineprefix WINEDEBUG=-all /usr/lib/wine/wine64 \
    build/windows-x64/deliverables/plyx_bench.exe --benchmark_filter='Typical|EarlyPreview|DeepPreview|PlainExpat64' \
    --benchmark_min_time=1 --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true \
    --benchmark_report_aggregates_only=true --benchmark_out="Z:$wine_out" --benchmark_out_format=json >/dev/null
  echo
  echo "Windows x86-64 under wine64:"
  python3 bench/ratios.py "$wine_out" --rows 1,2,3
else
  echo "(no Windows toolchain set up: run tools/setup.sh for the wine64 rows)"
fi

# Whole processes, as a file manager runs them: plyx-thumbnail on a document
# against GNOME's gdk-pixbuf-thumbnailer on the same picture.
sudo=""
[ "$(id -u)" = 0 ] || sudo="sudo"
for tool in gdk-pixbuf-thumbnailer:libgdk-pixbuf2.0-bin /usr/bin/time:time; do
  command -v "${tool%%:*}" >/dev/null || DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q "${tool#*:}" >/dev/null
done
cmake --build --preset linux-release --target make_pictures plyx-thumbnail >/dev/null
pictures=build/linux-release/bench/pictures
mkdir -p "$pictures"
[ -f "$pictures/photo-4000x3000-rgb.plyx6" ] || build/linux-release/bench/make_pictures "$pictures"
echo
python3 bench/compare_processes.py build/linux-release/deliverables/plyx-thumbnail "$pictures" 15

# The CPU time limit on a document that keeps the handler busy, alone and
# in batches (the tests' busy documents are built with them).
cmake --build --preset linux-release --target plyx_busy_documents >/dev/null
echo
if [ -f build/windows-x64/deliverables/plyx-thumbnail.exe ]; then
  python3 bench/limits.py build/linux-release/deliverables/plyx-thumbnail \
    build/linux-release/tests/busy-documents/default-attributes.plyx6 \
    build/windows-x64/deliverables/plyx-thumbnail.exe build/windows-x64/wineprefix
else
  python3 bench/limits.py build/linux-release/deliverables/plyx-thumbnail \
    build/linux-release/tests/busy-documents/default-attributes.plyx6
fi
