#!/usr/bin/env bash
# Boots the emulated machine in MACHINE (QEMU, software emulation, one CPU,
# no network) with the tree itself as the guest's root over virtio-9p, runs
# JOB (a path inside the tree) there and powers off. The project folder is
# seen in the guest at the same path as here. A guest that does not finish
# within SECONDS is stopped. Exits with the job's status, or 124 for a time
# out and 125 for a guest that died without one; the console goes to LOG
# and, on failure, its end to standard error.
# usage: boot.sh MACHINE JOB SECONDS LOG
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
project=$(cd "$here/../.." && pwd)
machine=$1 job=$2 seconds=$3 log=$4

kernel=$(ls "$machine"/boot/vmlinuz-* | sort -V | tail -n 1)
version=${kernel##*/vmlinuz-}
cp "$here/init.sh" "$machine/plyx-init.sh"
rm -f "$machine/plyx-job-status"
mkdir -p "$(dirname "$log")"

# QEMU from the tree, run in it with the project bound in at the same path,
# in a mount namespace of its own, so the binds end with it.
set +e
unshare --mount --propagation private --fork bash -c '
  machine=$1 project=$2; shift 2
  mount --bind /dev "$machine/dev" && mount -t proc proc "$machine/proc" &&
    mkdir -p "$machine$project" && mount --bind "$project" "$machine$project" &&
    exec chroot "$machine" "$@"' _ "$machine" "$project" \
  timeout --kill-after=10 "$seconds" nice -n 10 qemu-system-x86_64 -accel tcg -cpu max -m 4096 -smp 1 \
    -nographic -no-reboot -nic none -serial mon:stdio \
    -kernel "/boot/vmlinuz-$version" -initrd "/boot/initrd.img-$version" \
    -virtfs local,path=/,mount_tag=root9p,security_model=passthrough,multidevs=remap,id=r0 \
    -append "root=root9p rootfstype=9p rootflags=trans=virtio,version=9p2000.L,msize=524288,cache=loose rw console=ttyS0 panic=-1 quiet init=/plyx-init.sh plyx.job=$job plyx.project=$project" \
  </dev/null >"$log" 2>&1
qemu=$?
set -e
if [ "$qemu" = 124 ] || [ "$qemu" = 137 ]; then
  echo "i386 machine: the guest did not finish within $seconds s; its console:" >&2
  tail -n 40 "$log" >&2
  exit 124
fi
if [ ! -f "$machine/plyx-job-status" ]; then
  echo "i386 machine: the guest stopped without finishing its job (QEMU status $qemu); its console:" >&2
  tail -n 40 "$log" >&2
  exit 125
fi
status=$(cat "$machine/plyx-job-status")
if [ "$status" != 0 ]; then
  echo "i386 machine: the job failed with status $status; the console's end:" >&2
  tail -n 40 "$log" >&2
fi
exit "$status"
