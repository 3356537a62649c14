#!/usr/bin/env bash
# The main job on a fresh Debian 12 machine: set up, build the Linux
# handler and plyx-thumbnail, and make the thumbnail of a sample document.
set -euo pipefail
cd "$(dirname "$0")/.."

bash tools/setup.sh --native
cmake --preset linux-release >/dev/null
cmake --build --preset linux-release --target plyx-thumbnail plyx_modules

mkdir -p out
tool=build/linux-release/deliverables/plyx-thumbnail
"$tool" samples/sample.plyx6 out/sample-plyx6.png
"$tool" -s 64 -o out/small samples/sample.plyx[0-9]
echo
echo "Thumbnail of samples/sample.plyx6: $(pwd)/out/sample-plyx6.png (160 x 120)"
echo "Each sample at 64 pixels: $(pwd)/out/small/"
