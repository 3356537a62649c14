#!/usr/bin/env bash
# Shows that the README's first steps work on a Debian 12 installed from its
# installer, whose apt has only a one-line /etc/apt/sources.list: in the
# clean system (bookworm_tree.sh) under a throw-away overlay, with the host's
# Debian archive written as that one file and no other apt source, the full
# tools/setup.sh (which adds the deb-src entries and fetches Debian's Expat
# source, there being no upstream archive beside the project) and then
# tools/demo.sh run from a copy of the project's tracked files. Needs root
# and Debian's archive; downloads and installs the whole toolchain, so it is
# not part of tools/check.sh.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
. "$root/tools/apt_sources.sh"

tree=$(bash "$root/testbeds/debian/bookworm_tree.sh")
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
work="$scratch/work"
mkdir -p "$work/project"
debian_archive_lines deb deb >"$work/sources.list"
(cd "$root" && git ls-files -z | xargs -0 tar -c) | tar -x -C "$work/project"

unshare --mount --propagation private --fork \
  bash "$root/testbeds/debian/enter_clean_system.sh" "$tree" "$scratch" "$work" /bin/bash -c '
    set -euo pipefail
    cp /work/sources.list /etc/apt/sources.list
    rm -f /etc/apt/sources.list.d/*.sources /etc/apt/sources.list.d/*.list
    cd /work/project
    bash tools/setup.sh
    grep -q "^deb-src " /etc/apt/sources.list.d/debian-src.list
    echo "ok - setup on a one-line sources.list ($(cat .deps/expat/ORIGIN))"
    bash tools/demo.sh
    test -s out/sample-plyx6.png
    echo "ok - demo on a one-line sources.list"'
