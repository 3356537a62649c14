#!/usr/bin/env bash
# A stage of the test command, as root: starts making the system trees that
# later stages use, where they are not cached yet, beside the builds (their
# making waits mostly on downloads and dpkg). Each maker locks its tree, so
# the stage that uses it waits until it is finished; one whose making failed
# here is made again there, with its output shown. Each maker's id goes to
# PIDS: the test command ends those still running when it ends, and with
# them every process of their making (each runs in namespaces of its own).
# usage: tools/check/start_system_trees.sh PIDS
set -euo pipefail
cd "$(dirname "$0")/../.."
pids=$1
if [ "$(id -u)" != 0 ]; then
  echo "not root: the system trees are made when a stage needs them"
  exit 0
fi
mkdir -p build
start() {
  local log
  log="build/early-$(basename "$1" .sh).log"
  bash "$1" </dev/null >"$log" 2>&1 &
  echo $! >>"$pids"
  echo "making $1 (log: $log)"
}
# The emulated machine, only for a host that cannot run 32-bit code itself.
[ "${PLYX_SKIP_I386_TESTS:-}" = 1 ] || [ -x /usr/lib/wine/wine ] || start testbeds/i386/make.sh
start testbeds/debian/trixie_tree.sh
start testbeds/debian/bookworm_tree.sh
