#!/usr/bin/env bash
# The .deb on a clean system, Debian 12's (bookworm_tree.sh) unless
# --system names another tree script: the cached system under a throw-away
# overlay, so every run starts from the same clean state, with the package
# and samples in /work and inside_clean_system.sh run there with the CHECK
# OPTIONs. Needs root.
# usage: deb_test.sh [--system TREE_SCRIPT] PACKAGE.deb [CHECK OPTION...]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
. "$root/tools/system_trees.sh"
system=bookworm_tree.sh
if [ "${1:-}" = --system ]; then
  system=$2
  shift 2
fi
package=$(realpath "$1")
shift

tree=$(bash "$here/$system")
# Used, not made: no other run may remove it meanwhile.
lock_tree "$tree" -s
[ -f "$tree/.plyx-complete" ] || { echo "deb_test.sh: $tree was removed before it could be used" >&2; exit 1; }
scratch=$(mktemp -d)
trap 'remove_tree "$scratch"' EXIT
work="$scratch/work"
mkdir -p "$work/samples"
cp "$package" "$here/inside_clean_system.sh" "$here/gnome_factory.py" "$here/same_picture.py" "$work/"
cp -r "$here/kio_preview" "$work/"
cp "$root"/samples/*.plyx* "$work/samples/"
bash "$here/enter_clean_system.sh" "$tree" "$scratch" "$work" /bin/bash /work/inside_clean_system.sh "$@"
