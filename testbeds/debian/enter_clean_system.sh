#!/usr/bin/env bash
# Runs COMMAND as root of a throw-away copy of the system in TREE: TREE under
# an overlay whose changes go to SCRATCH, with the folder WORK at /work, in
# mount and PID namespaces of its own, so that every mount and every process
# started there (dbus-daemon, tumblerd) ends with it. The system becomes the
# namespace's root by pivot_root, not chroot: inside a chroot the kernel
# refuses new user namespaces, which the sandbox of GNOME's thumbnail
# factory (bubblewrap) needs.
# usage: enter_clean_system.sh TREE SCRATCH WORK COMMAND...
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/system_trees.sh"
in_private_namespaces "$0" "$@"
tree=$1 scratch=$2 work=$3
shift 3

system="$scratch/system"
mkdir -p "$scratch/upper" "$scratch/overlay-work" "$system"
mount -t overlay overlay -o "lowerdir=$tree,upperdir=$scratch/upper,workdir=$scratch/overlay-work" "$system"
mount_system "$system"
mkdir -p "$system/work" "$system/.old-root"
mount --bind "$work" "$system/work"
cd "$system"
pivot_root . .old-root
exec chroot . /bin/bash -c 'umount -l /.old-root && exec "$@"' _ "$@"
