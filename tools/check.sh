#!/usr/bin/env bash
# Sets up the machine, builds every preset and runs every test that can run
# here: native (debug and sanitizers) and Windows x86-64 under wine64; then
# builds the .debs, checks them with lintian and tries them on clean
# Debian 12 and Debian 13 systems. The i386 build's tests run under wine32
# where the host runs 32-bit code, otherwise in an emulated machine made on
# first use (about 15 minutes, then kept); PLYX_SKIP_I386_TESTS=1 skips
# them, and says so.
set -euo pipefail
cd "$(dirname "$0")/.."

# This script is the child subreaper of every process it starts: one whose
# parent ends is handed to it, not to init, so the check at the end sees
# every process the tests left running (the attribute survives exec).
if [ "${PLYX_CHECK_REAPER:-}" != "$$" ]; then
  export PLYX_CHECK_REAPER=$$
  exec perl -e 'require "syscall.ph"; syscall(&SYS_prctl, 36, 1, 0, 0, 0) == 0 or die "prctl: $!\n"; exec @ARGV or die' \
    bash "$0" "$@"
fi

bash tools/setup.sh

# The system trees that later tests use are made now, beside the builds,
# where they are not cached yet: their making waits mostly on downloads and
# dpkg. Each maker locks its tree, so the test that uses it waits until it
# is finished; one whose making failed here is made again there, with its
# output shown. On exit, a maker still running is killed, which ends every
# process of its making (each runs in namespaces of its own).
make_tree_early() {
  bash "$1" >"build/early-$(basename "$(dirname "$1")")-$(basename "$1" .sh).log" 2>&1 &
}
log=$(mktemp)
trap 'running=$(jobs -pr); [ -z "$running" ] || kill $running 2>/dev/null; rm -f "$log"' EXIT
if [ "$(id -u)" = 0 ]; then
  mkdir -p build
  # The emulated machine, only for a host that cannot run 32-bit code itself.
  [ "${PLYX_SKIP_I386_TESTS:-}" = 1 ] || [ -x /usr/lib/wine/wine ] || make_tree_early testbeds/i386/make.sh
  make_tree_early testbeds/debian/trixie_tree.sh
  make_tree_early testbeds/debian/bookworm_tree.sh
fi

presets=(linux-debug linux-asan linux-tsan windows-x64 windows-x86)
for preset in "${presets[@]}"; do
  echo "== build $preset"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset"
done

# The Expat each build links, as it recorded it (docs/security.md).
for preset in linux-debug linux-asan windows-x64 windows-x86; do
  echo "== $preset: $(sed -n 's/^#define PLYX_EXPAT_DESCRIPTION "\(.*\)"/\1/p' "build/$preset/generated/build_info.h")"
done

for preset in linux-debug linux-asan linux-tsan windows-x64; do
  echo "== test $preset"
  ctest --preset "$preset" | tee -a "$log"
done
echo "== test windows-x86"
if [ "${PLYX_SKIP_I386_TESTS:-}" = 1 ]; then
  echo "PLYX_SKIP_I386_TESTS=1: the i386 tests are SKIPPED; only the PE headers are checked"
  ctest --preset windows-x86 -L host | tee -a "$log"
else
  ctest --preset windows-x86 | tee -a "$log"
  echo "i386 tests ran by: $(cat build/windows-x86/i386-runs/runner 2>/dev/null || echo nothing)" \
    "$(cat build/windows-x86/i386-runs/skipped 2>/dev/null)"
fi

# The Linux packages: built, tested and packed from the release preset,
# checked by lintian, then installed, used and removed on clean systems.
echo "== package"
# Only what the package step makes again: the .debs and CPack's staging
# folder. The installers the windows-x64 build wrote beside them stay.
rm -rf build/packages/_CPack_Packages
rm -f build/packages/plyx-thumbnailer_*.deb build/packages/plyx-thumbnailer-kde_*.deb
cmake --workflow --preset linux-package | tee -a "$log"
deb=(build/packages/plyx-thumbnailer_*.deb build/packages/plyx-thumbnailer-kde_*.deb)
lintian --fail-on error,warning --info "${deb[@]}"
echo "ok - lintian" | tee -a "$log"
# GNOME and XFCE users get no Qt or KDE Frameworks with the main package.
if dpkg-deb -f "${deb[0]}" Depends | grep -Eq 'qt|kf5|kio'; then
  echo "not ok - plyx-thumbnailer depends on no Qt or KDE package: $(dpkg-deb -f "${deb[0]}" Depends)" | tee -a "$log"
else
  echo "ok - plyx-thumbnailer depends on no Qt or KDE package" | tee -a "$log"
fi
sudo=""
[ "$(id -u)" = 0 ] || sudo="sudo"
$sudo bash tests/packages/deb_test.sh --kio-client build/linux-release/tests/plyx_kio_client "${deb[@]}" --kde-plugin |
  tee -a "$log"
# Debian 13: the main package alone, as KDE Frameworks 6 reads its entry.
$sudo bash tests/packages/trixie_test.sh "${deb[0]}" | tee -a "$log"

# The release files of HEAD built twice more, in two fresh clones in other
# folders, must be identical (tools/repro_check.sh: two release builds).
echo "== reproducible"
bash tools/repro_check.sh | tee -a "$log"

# Each fuzzer for a bounded time on the seed corpus; tools/fuzz.sh runs
# them for longer.
echo "== fuzz"
bash tools/fuzz.sh "${PLYX_FUZZ_SECONDS:-60}" | tee -a "$log"

# No process the tests started is left (see the subreaper above).
if bash tools/check/no_process_left.sh $$; then
  echo "ok - no process of the tests is left" | tee -a "$log"
else
  echo "not ok - no process of the tests is left" | tee -a "$log"
fi

# One closing line over every ctest run, the package checks and the
# fuzzers, each counted from its own "ok - " or "not ok - " line; any
# failure fails the script.
awk '/tests passed, [0-9]+ tests failed out of/ { failed += $(NF-5); total += $NF }
     /^ok - / { total++ }
     /^not ok - / { total++; failed++ }
     END { printf "checks: %d passed, %d failed\n", total - failed, failed; exit failed > 0 }' "$log"
