#!/usr/bin/env bash
# The .debs on a clean system, Debian 12's (bookworm_tree.sh) unless
# --system names another tree script: the cached system under a throw-away
# overlay, so every run starts from the same clean state, with the packages,
# the samples, the headless KIO client's source and, given --kio-client, the
# client built on this host in /work, and inside_clean_system.sh run there
# with the CHECK OPTIONs. Needs root.
# usage: deb_test.sh [--system TREE_SCRIPT] [--kio-client PROGRAM] PACKAGE.deb... [CHECK OPTION...]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
. "$root/testbeds/debian/system_trees.sh"
system=bookworm_tree.sh client=""
while [ $# -gt 0 ]; do
  case $1 in
    --system) system=$2; shift 2 ;;
    --kio-client) client=$(realpath "$2"); shift 2 ;;
    *) break ;;
  esac
done
packages=()
while [ $# -gt 0 ] && [[ $1 == *.deb ]]; do
  packages+=("$(realpath "$1")")
  shift
done
[ ${#packages[@]} -gt 0 ] || { echo "deb_test.sh: no package given" >&2; exit 2; }

tree=$(bash "$root/testbeds/debian/$system")
# Used, not made: no other run may remove it meanwhile.
lock_tree "$tree" -s
[ -f "$tree/.plyx-complete" ] || { echo "deb_test.sh: $tree was removed before it could be used" >&2; exit 1; }
scratch=$(mktemp -d)
trap 'remove_tree "$scratch"' EXIT
work="$scratch/work"
mkdir -p "$work/samples"
cp "${packages[@]}" "$here"/{inside_clean_system.sh,check_lines.sh,cache_checks.sh,doctor_checks.sh} "$work/"
cp "$here"/{gnome_factory.py,gnome_lookup.py,old_plugin_entry.py,same_picture.py,tumbler_queue.py} "$work/"
cp -r "$here/kio_client" "$work/kio_client-source"
[ -z "$client" ] || cp "$client" "$work/kio_client"
cp "$root"/samples/*.plyx* "$work/samples/"
bash "$root/testbeds/debian/enter_clean_system.sh" "$tree" "$scratch" "$work" /bin/bash /work/inside_clean_system.sh "$@"
