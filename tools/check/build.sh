#!/usr/bin/env bash
# A stage of the test command: configures and builds one preset, with every
# compiler warning an error, and names the Expat the build links (what an
# older one lacks: docs/security.md).
# usage: tools/check/build.sh PRESET
set -euo pipefail
cd "$(dirname "$0")/../.."
preset=$1
cmake --preset "$preset" -DPLYX_WARNINGS_AS_ERRORS=ON >/dev/null
cmake --build --preset "$preset"
echo "$preset links $(sed -n 's/^#define PLYX_EXPAT_DESCRIPTION "\(.*\)"/\1/p' "build/$preset/generated/build_info.h")"
