#!/bin/bash
# PID 1 of the emulated machine: mounts what a system needs, runs the job
# named on the kernel command line (plyx.job=PATH), records its exit status
# in /plyx-job-status and powers off. Nothing here may wait for input.
# plyx.project=PATH names the project folder, seen at the same path.
mount -t proc proc /proc
mount -t sysfs sys /sys
mount -t devtmpfs dev /dev 2>/dev/null
mkdir -p /dev/pts /dev/shm
mount -t devpts devpts /dev/pts
# A project folder under /tmp is part of the root the host shares: a tmpfs
# on /tmp would hide it.
project=$(sed -n 's/.*plyx\.project=\([^ ]*\).*/\1/p' /proc/cmdline)
case "$project" in
  /tmp/*) ;;
  *) mount -t tmpfs tmpfs /tmp ;;
esac
mount -t tmpfs tmpfs /dev/shm
mount -t tmpfs tmpfs /run
export PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin HOME=/root
job=$(sed -n 's/.*plyx\.job=\([^ ]*\).*/\1/p' /proc/cmdline)
echo "plyx-guest: running $job"
status=1
[ -n "$job" ] && { "$job"; status=$?; }
echo "$status" >/plyx-job-status
echo "plyx-guest: done, status $status"
sync
echo o >/proc/sysrq-trigger
sleep 60
