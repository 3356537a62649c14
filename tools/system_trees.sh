# Sourced by the scripts that make and use the project's own system trees
# (the clean Debian 12 system of the package tests, the emulated i386
# machine): where they are cached, which Debian archive they come from, and
# the mounts that programs in a tree expect of a running system.

# The cache folder: PLYX_CACHE_DIR, or plyx-thumbnail in the user's cache.
plyx_cache_dir() {
  echo "${PLYX_CACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/plyx-thumbnail}"
}

. "$(dirname "${BASH_SOURCE[0]}")/apt_sources.sh"

# The Debian archive this machine's apt uses, in either format; fails with
# a message where it has none.
debian_mirror() {
  debian_archive_uri
}

# Prints TREE and ends the script when TREE was made to the end for the
# recipe WANT (its last step writes the recipe into TREE/.plyx-complete);
# otherwise removes what there is of it, half made or for another recipe,
# so that the caller makes it anew in TREE.partial.
reuse_tree_or_start() {
  local tree=$1 want=$2
  if [ -f "$tree/.plyx-complete" ] && [ "$(cat "$tree/.plyx-complete")" = "$want" ]; then
    echo "$tree"
    exit 0
  fi
  rm -rf "$tree" "$tree.partial"
  mkdir -p "$(dirname "$tree")"
}

# Marks PARTIAL as complete for WANT and moves it to TREE.
finish_tree() {
  local partial=$1 tree=$2 want=$3
  echo "$want" >"$partial/.plyx-complete"
  mv "$partial" "$tree"
}

# The mounts programs in a tree expect of a running system. Unmounting is
# lazy and never fails, so that a cleanup trap always finishes.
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
