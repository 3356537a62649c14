#!/usr/bin/env bash
# Step 2 of the i386 road (DEVELOPERS.md, "The i386 tests"): boots the
# emulated machine in MACHINE (QEMU, software emulation, one CPU, no
# network), runs JOB ARGUMENT... there as root and powers off. JOB is a
# script of this project: the guest sees the project folder at the same path
# as here. A guest that does not finish within SECONDS is stopped. Exits with
# the job's status, or 124 for a time out and 125 for a guest that stopped
# without one (a failed mount, say); the console goes to LOG and, on
# failure, its end to standard error. Needs root.
#
# The guest gets three folders over virtio-9p and nothing else of this host:
# MACHINE's tree as its root (it holds no mount), the project, and a folder
# of this boot's own that carries the job in and its status out. QEMU itself
# runs from MACHINE's tree, chrooted into a read-only view of it with a /dev
# of its own, as PID 1's child in namespaces that end with this script.
# usage: boot.sh MACHINE SECONDS LOG JOB [ARGUMENT...]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
project=$(cd "$here/../.." && pwd)
. "$here/../debian/system_trees.sh"
in_private_namespaces "$0" "$@"
machine=$(realpath "$1") seconds=$2 log=$3
job=$(realpath "$4")
shift 4
case "$job" in
  "$project"/*) ;;
  *) echo "boot.sh: the job must be a file of the project ($project): $job" >&2; exit 2 ;;
esac
refuse_mounts_under "$machine" || exit 2

kernel=$(ls "$machine"/boot/vmlinuz-* | sort -V | tail -n 1)
version=${kernel##*/vmlinuz-}
mkdir -p "$(dirname "$log")"
# The guest's PID 1, named by its content: boots of two versions of the
# project at once never run each other's.
init="/plyx-init-$(sha1sum <"$here/init.sh" | cut -c1-16).sh"
if [ ! -f "$machine$init" ]; then
  copy=$(mktemp "$machine/.plyx-init.XXXXXX")
  install -m 755 "$here/init.sh" "$copy"
  mv -f "$copy" "$machine$init"
fi

# Everything below is mounted in this script's namespace only.
scratch=$(mktemp -d)
trap 'umount --recursive "$scratch" && rmdir "$scratch"' EXIT
mount -t tmpfs tmpfs "$scratch"
mkdir "$scratch/qemu-root" "$scratch/job"
# The job, as shell words the guest's init.sh reads back: any path works.
{
  printf 'project=%q\n' "$project"
  printf 'job=(%s)\n' "$(printf '%q ' "$job" "$@")"
} >"$scratch/job/job.sh"

qemu_root="$scratch/qemu-root"
mount --bind "$machine" "$qemu_root"
mount -o remount,bind,ro "$qemu_root"
mount_system "$qemu_root"
mount -t tmpfs tmpfs "$qemu_root/mnt"
mkdir "$qemu_root/mnt/root" "$qemu_root/mnt/project" "$qemu_root/mnt/job"
mount --bind "$machine" "$qemu_root/mnt/root"  # not --rbind: the tree alone
mount --bind "$project" "$qemu_root/mnt/project"
mount --bind "$scratch/job" "$qemu_root/mnt/job"

# no_timer_check: on a busy host the emulated CPU runs too slowly for the
# kernel's IO-APIC timer check, which then panics. QEMU runs at the host's
# normal priority: niced, it got a tenth of a core beside a build on every
# core, and the guest's tool suite went past ctest's 1500 s timeout.
share() { echo "local,path=/mnt/$1,mount_tag=${1}9p,security_model=passthrough,multidevs=remap,id=$1"; }
set +e
timeout --kill-after=10 "$seconds" chroot "$qemu_root" qemu-system-x86_64 \
  -accel tcg -cpu max -m 4096 -smp 1 -nographic -no-reboot -nic none -serial mon:stdio \
  -kernel "/boot/vmlinuz-$version" -initrd "/boot/initrd.img-$version" \
  -virtfs "$(share root)" -virtfs "$(share project)" -virtfs "$(share job)" \
  -append "root=root9p rootfstype=9p rootflags=trans=virtio,version=9p2000.L,msize=524288,cache=loose rw console=ttyS0 panic=-1 no_timer_check quiet init=$init" \
  </dev/null >"$log" 2>&1
qemu=$?
set -e
if [ "$qemu" = 124 ] || [ "$qemu" = 137 ]; then
  echo "i386 machine: the guest did not finish within $seconds s; its console:" >&2
  tail -n 40 "$log" >&2
  exit 124
fi
if [ ! -f "$scratch/job/status" ]; then
  echo "i386 machine: the guest stopped without finishing its job (QEMU status $qemu); its console:" >&2
  tail -n 40 "$log" >&2
  exit 125
fi
status=$(cat "$scratch/job/status")
if [ "$status" != 0 ]; then
  echo "i386 machine: the job failed with status $status; the console's end:" >&2
  tail -n 40 "$log" >&2
fi
exit "$status"
