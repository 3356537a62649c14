#!/usr/bin/env bash
# Registers a module with regsvr32 under Wine, activates its class through
# COM as the Shell does, unregisters it, and checks that activation then
# fails as unregistered.
# usage: regsvr32_roundtrip.sh WINE_RUN PREFIX CLIENT.exe FORMAT_VERSION MODULE.dll
set -euo pipefail
wine_run=$1 prefix=$2 client=$3 version=$4 module=$5
run() { "$wine_run" "$prefix" "$@"; }
windows_path="Z:${module//\//\\}"

run regsvr32 /s "$windows_path"
run "$client" "$version" expect-thumbnail
run regsvr32 /u /s "$windows_path"
run "$client" "$version" expect-unregistered
echo "regsvr32 round trip of $(basename "$module"): ok"
