# Sourced: mounts and unmounts what programs in a system tree expect of a
# running system. Unmounting is lazy and never fails, so that a cleanup trap
# always finishes.

mount_system() {
  local root=$1
  mount -t proc proc "$root/proc"
  mount -t sysfs sys "$root/sys"
  mount --bind /dev "$root/dev"
  mount -t devpts -o newinstance,ptmxmode=0666 devpts "$root/dev/pts"
  mount -t tmpfs tmpfs "$root/tmp"
}

unmount_system() {
  local root=$1 point
  for point in tmp dev/pts dev sys proc; do
    mountpoint -q "$root/$point" && umount -l "$root/$point" || true
  done
}
