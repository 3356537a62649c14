#!/bin/bash
# shellcheck disable=SC2154  # project and job: set by job.sh, below
# Step 2 of the i386 road, in the guest: PID 1 of the emulated machine,
# which boot.sh copies into the machine's tree as /plyx-init-HASH.sh. Mounts
# what a system needs and the two folders the host shares (the boot's job
# folder, the project at its own path), runs the job, records its exit status in the job folder and
# powers off. A mount that fails stops the machine at once, without a
# status: boot.sh then fails and shows this console. Nothing here may wait
# for input.
export PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin HOME=/root
# Never returns: if the power-off takes long, PID 1 ends and the kernel
# stops the machine (panic=-1 and QEMU's -no-reboot).
power_off() { sync; echo o >/proc/sysrq-trigger; sleep 60; exit 1; }
must() { "$@" || { echo "plyx-guest: FAILED: $*; stopping"; power_off; }; }
mount_9p() { must mount -t 9p -o trans=virtio,version=9p2000.L,msize=524288,cache=loose "$1" "$2"; }

# The initramfs may have moved its own /proc, /sys and /dev here already.
mountpoint -q /proc || must mount -t proc proc /proc
mountpoint -q /sys || must mount -t sysfs sys /sys
mountpoint -q /dev || must mount -t devtmpfs dev /dev
must mkdir -p /dev/pts /dev/shm
mountpoint -q /dev/pts || must mount -t devpts devpts /dev/pts
must mount -t tmpfs tmpfs /dev/shm
must mount -t tmpfs tmpfs /run
must mount -t tmpfs tmpfs /tmp
must mkdir /run/plyx-job
mount_9p job9p /run/plyx-job
# job.sh, which boot.sh writes, sets project and job.
# shellcheck source=/dev/null
must . /run/plyx-job/job.sh
# The project at its own path, over an empty folder only: never over the
# machine's own files.
if [ -e "$project" ] && { [ ! -d "$project" ] || [ -n "$(ls -A "$project")" ]; }; then
  echo "plyx-guest: FAILED: the project's path $project is the machine's own; move the project"
  power_off
fi
must mkdir -p "$project"
mount_9p project9p "$project"

echo "plyx-guest: running ${job[*]}"
"${job[@]}"
status=$?
echo "$status" >/run/plyx-job/status
echo "plyx-guest: done, status $status"
power_off
