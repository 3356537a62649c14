#!/bin/bash
# Step 3 of the i386 road, in the guest: a job for boot.sh that runs every
# test of BUILD but the set-up and the host-side checks, under Wine's WoW64
# mode in a fresh copy of the machine's prefix (in memory). ctest starts each
# i386 program through testbeds/i386/run.sh, which hands it to record.sh:
# the program runs for real and its output and status are recorded in
# BUILD/i386-runs/recorded. A job that cannot write its log fails.
# usage (by boot.sh): suite-job.sh BUILD
build=$1
runs="$build/i386-runs"
rm -rf /dev/shm/pfx && cp -a /root/pfx32 /dev/shm/pfx || exit 1
export PLYX_I386_RECORD=1 PLYX_GUEST_PREFIX=/dev/shm/pfx WINEPREFIX=/dev/shm/pfx WINEDLLPATH=/opt/wine32pe WINEDEBUG=-all
wineserver -p || exit 1
touch "$runs/guest-ctest.log" || exit 1
ctest --test-dir "$build" -LE host -E '^i386_(machine|replay)$' -FA '^i386_' --output-on-failure >"$runs/guest-ctest.log" 2>&1
echo "guest ctest status $?" >>"$runs/guest-ctest.log"
wineserver -k
exit 0
