#!/usr/bin/env bash
# The windows-x86 tests' set-up: chooses how i386 programs run and says
# which. Where this host runs 32-bit code, Wine's 32-bit loader does
# (wine32). Otherwise the emulated machine (tools/i386-machine) runs every
# other test of BUILD once, in one boot, recording each program's output and
# status for cmake/i386-run.sh to replay when ctest runs the tests here.
# usage: i386_machine.sh BUILD PROBE.exe   (a GoogleTest program: it lists its tests)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
project=$(cd "$here/.." && pwd)
build=$(cd "$1" && pwd)
[ "${PLYX_I386_RECORD:-}" = 1 ] && { echo "i386_machine.sh: already in the emulated machine" >&2; exit 1; }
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

echo "i386 runner: the emulated machine (this host cannot run 32-bit code)"
machine=$(bash "$project/tools/i386-machine/make.sh")
job="/plyx-i386-tests.sh"
cat >"$machine$job" <<JOB
#!/bin/bash
# In the guest: a fresh copy of the machine's prefix (in memory), then every
# test of the build but this set-up and the host-side checks, each program
# recorded. A job that cannot write its log fails.
rm -rf /dev/shm/pfx && cp -a /root/pfx32 /dev/shm/pfx || exit 1
export PLYX_I386_RECORD=1 PLYX_GUEST_PREFIX=/dev/shm/pfx WINEPREFIX=/dev/shm/pfx WINEDLLPATH=/opt/wine32pe WINEDEBUG=-all
wineserver -p || exit 1
touch "$runs/guest-ctest.log" || exit 1
ctest --test-dir "$build" -LE host -E "^i386_machine\$" -FA i386_guest --output-on-failure >"$runs/guest-ctest.log" 2>&1
echo "guest ctest status \$?" >>"$runs/guest-ctest.log"
wineserver -k
exit 0
JOB
chmod +x "$machine$job"
echo emulated >"$runs/runner"
started=$(date +%s)
bash "$project/tools/i386-machine/boot.sh" "$machine" "$job" "${PLYX_I386_SECONDS:-2400}" "$runs/console.log"
echo "i386 machine: booted, ran $(ls "$runs/recorded" 2>/dev/null | grep -c '\.status$') programs in $(($(date +%s) - started)) s"
tail -n 3 "$runs/guest-ctest.log"
