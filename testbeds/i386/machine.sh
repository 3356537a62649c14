#!/usr/bin/env bash
# The windows-x86 tests' set-up, where the i386 road starts (DEVELOPERS.md,
# "The i386 tests"): chooses how i386 programs run and says which. Where
# this host runs 32-bit code, Wine's 32-bit loader does (wine32). Otherwise
# the emulated machine runs every other test of BUILD once, in one boot:
# step 1 makes the machine (testbeds/i386/make.sh), step 2 boots it
# with the suite (boot.sh, suite-job.sh), step 3 records each program there
# (testbeds/i386/record.sh); step 4, replaying them when ctest runs the tests
# here, is testbeds/i386/replay.sh. Making and booting the machine need root:
# a user who is not runs them through sudo, and without sudo every i386 test
# is skipped, saying why.
# usage: machine.sh BUILD PROBE.exe   (a GoogleTest program: it lists its tests)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
project=$(cd "$here/../.." && pwd)
. "$project/testbeds/debian/system_trees.sh"
build=$(cd "$1" && pwd)
[ "${PLYX_I386_RECORD:-}" = 1 ] && { echo "machine.sh: already in the emulated machine" >&2; exit 1; }
probe=$2
runs="$build/i386-runs"
rm -rf "$runs"
mkdir -p "$runs"

if [ -x /usr/lib/wine/wine ] &&
  WINEPREFIX="$runs/probe-prefix" WINEDEBUG=-all timeout 120 /usr/lib/wine/wine "$probe" --gtest_list_tests >/dev/null 2>&1; then
  echo wine32 >"$runs/runner"
  echo "i386 runner: wine32 on this host"
  exit 0
fi

skip() {
  echo "$*" >"$runs/skipped"
  echo skipped >"$runs/runner"
  echo "i386 tests SKIPPED: $*"
  exit 77
}
case "$build" in
  "$project"/*) ;;
  *) skip "the build folder $build is outside the project $project, which is all the emulated machine sees" ;;
esac
as_root=()
if [ "$(id -u)" != 0 ]; then
  sudo -n true 2>/dev/null ||
    skip "this host cannot run 32-bit code, and the emulated machine needs root (debootstrap, mounts, namespaces): run as root, or with sudo that asks no password"
  as_root=(sudo -n env "PLYX_CACHE_DIR=$(plyx_cache_dir)")
fi

echo "i386 runner: the emulated machine (this host cannot run 32-bit code)"
machine=$("${as_root[@]}" bash "$project/testbeds/i386/make.sh")
# Used, not made: no other run may remove it meanwhile.
lock_tree "$machine" -s
echo emulated >"$runs/runner"
started=$(date +%s)
set +e
"${as_root[@]}" bash "$project/testbeds/i386/boot.sh" "$machine" "${PLYX_I386_SECONDS:-2400}" "$runs/console.log" \
  "$project/testbeds/i386/suite-job.sh" "$build"
status=$?
set -e
# What the guest wrote as root belongs to the user who runs the tests.
[ ${#as_root[@]} = 0 ] || "${as_root[@]}" chown -R "$(id -u):$(id -g)" "$runs" "$build/Testing"
[ "$status" = 0 ] || exit "$status"
echo "i386 machine: booted, ran $(find "$runs/recorded" -name '*.status' 2>/dev/null | wc -l) programs in $(($(date +%s) - started)) s"
tail -n 3 "$runs/guest-ctest.log"
