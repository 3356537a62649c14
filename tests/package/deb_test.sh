#!/usr/bin/env bash
# The .debs on a clean Debian 12 system: the cached system (bookworm_tree.sh)
# under a throw-away overlay, so every run starts from the same clean state,
# with the packages, the samples and the headless KIO client (built on this
# host, tests/package/kio_client.cpp) in /work and inside_clean_system.sh
# run there. Needs root.
# usage: deb_test.sh KIO_CLIENT plyx-thumbnailer_*.deb plyx-thumbnailer-kde_*.deb
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
. "$root/tools/system_trees.sh"
client=$(realpath "$1")
shift
packages=()
for package in "$@"; do packages+=("$(realpath "$package")"); done

tree=$(bash "$here/bookworm_tree.sh")
# Used, not made: no other run may remove it meanwhile.
lock_tree "$tree" -s
[ -f "$tree/.plyx-complete" ] || { echo "deb_test.sh: $tree was removed before it could be used" >&2; exit 1; }
scratch=$(mktemp -d)
trap 'remove_tree "$scratch"' EXIT
work="$scratch/work"
mkdir -p "$work/samples"
cp "${packages[@]}" "$here/inside_clean_system.sh" "$here/gnome_factory.py" "$here/same_picture.py" "$work/"
cp "$client" "$work/kio_client"
cp "$root"/samples/*.plyx* "$work/samples/"
bash "$here/enter_clean_system.sh" "$tree" "$scratch" "$work" /bin/bash /work/inside_clean_system.sh
