# shellcheck shell=bash
# Sourced by the scripts that make and use the project's own system trees
# (the clean Debian 12 and 13 systems of the package tests, the emulated i386
# machine): where they are cached, which Debian archive they come from, the
# namespaces they are made and used in, and the mounts that programs in a
# tree expect of a running system.

# The cache folder: PLYX_CACHE_DIR, or plyx-thumbnail in the user's cache.
plyx_cache_dir() {
  echo "${PLYX_CACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/plyx-thumbnail}"
}

. "$(dirname "${BASH_SOURCE[0]}")/../../tools/apt_sources.sh"

# The Debian archive this machine's apt uses, in either format; fails with
# a message where it has none.
debian_mirror() {
  debian_archive_uri
}

# Called first thing by a script that mounts: runs the script again as PID 1
# of new PID and mount namespaces, so that its mounts exist only there and
# every process it starts (apt's, QEMU, daemons) ends with it, however it
# ends: killed, its parent killed (the kernel's parent-death signal), or done.
# usage: in_private_namespaces "$0" "$@"
in_private_namespaces() {
  local script
  script=$(realpath "$1")
  shift
  [ "$$" = 1 ] && [ "${PLYX_NAMESPACED_SCRIPT:-}" = "$script" ] && return 0
  exec env PLYX_NAMESPACED_SCRIPT="$script" setpriv --pdeathsig KILL \
    unshare --mount --propagation private --pid --fork --kill-child --mount-proc bash "$script" "$@"
}

# Fails, naming them, when anything is mounted at or under PATH here.
refuse_mounts_under() {
  local path=$1 target found=0
  path=$(realpath -m "$path")
  while read -r target; do
    target=$(printf '%b' "$target")  # findmnt writes a space as \x20
    case "$target" in
      "$path" | "$path"/*)
        echo "system trees: $target is mounted inside $path; unmount it first (nothing removed)" >&2
        found=1 ;;
    esac
  done < <(findmnt --raw --noheadings --output TARGET)
  return $found
}

# Removes PATH, never crossing into another file system, and refuses when
# anything is mounted under it (a bind of the host's /dev, say).
remove_tree() {
  local path=$1
  [ -e "$path" ] || return 0
  refuse_mounts_under "$path" || return 1
  rm -rf --one-file-system "$path"
}

# Prints TREE and returns 0 when it was made to the end for the recipe WANT
# (its last step writes the recipe into TREE/.plyx-complete); otherwise
# removes what there is of it, half made or for another recipe, and returns
# 1, for the caller to make it anew in TREE.partial. The caller holds
# lock_tree's lock from here until the tree is finished.
reuse_tree_or_start() {
  local tree=$1 want=$2
  if [ -f "$tree/.plyx-complete" ] && [ "$(cat "$tree/.plyx-complete")" = "$want" ]; then
    echo "$tree"
    return 0
  fi
  remove_tree "$tree" && remove_tree "$tree.partial" || exit 1
  mkdir -p "$(dirname "$tree")"
  return 1
}

# Takes TREE's lock in the cache folder on file descriptor 9, for the rest of
# the calling script: exclusive to make or remove it, shared (-s) to use it.
# Two runs then never make, remove or use the same tree at once.
lock_tree() {
  local tree=$1 mode=${2:--x}
  mkdir -p "$(dirname "$tree")"
  [ -e "$tree.lock" ] || : >>"$tree.lock"
  exec 9<"$tree.lock"  # read-only: a user may lock a tree root made
  flock "$mode" 9
}

# Marks PARTIAL as complete for WANT and moves it to TREE; nothing may be
# mounted in it any more.
finish_tree() {
  local partial=$1 tree=$2 want=$3
  refuse_mounts_under "$partial" || exit 1
  echo "$want" >"$partial/.plyx-complete"
  mv "$partial" "$tree"
}

# Package scripts in a tree never start services: invoke-rc.d asks this.
refuse_services() {
  local root=$1
  printf '#!/bin/sh\n# No service starts in this tree.\nexit 101\n' >"$root/usr/sbin/policy-rc.d"
  chmod 755 "$root/usr/sbin/policy-rc.d"
}

# Makes in PARTIAL a clean Debian system of RELEASE (debootstrap's minbase)
# that starts no services, with the host's Debian archive as its one-line
# sources.list for RELEASE's own suites (as an installed Debian has it) and
# PACKAGE... installed without what they only recommend.
# usage: make_clean_system PARTIAL RELEASE PACKAGE...
make_clean_system() {
  local partial=$1 release=$2 mirror
  shift 2
  mirror=$(debian_mirror)
  debootstrap --variant=minbase "$release" "$partial" "$mirror" >&2
  refuse_services "$partial"
  debian_archive_lines deb deb "$release" >"$partial/etc/apt/sources.list"
  cp /etc/apt/apt.conf.d/* "$partial/etc/apt/apt.conf.d/" 2>/dev/null || true
  # No manuals, translations or documents of the clients: a third less to
  # unpack. The project's own packages still install all of theirs, which
  # the removal check then looks for.
  printf '%s\n' 'path-exclude=/usr/share/doc/*' 'path-exclude=/usr/share/man/*' 'path-exclude=/usr/share/locale/*' \
    'path-exclude=/usr/share/info/*' 'path-include=/usr/share/doc/plyx-*' 'path-include=/usr/share/man/man1/plyx-*' \
    >"$partial/etc/dpkg/dpkg.cfg.d/clients-without-documents"
  mount_system "$partial"
  chroot "$partial" apt-get update -q >&2
  # Without a sync per file: a tree whose making is cut short is never used.
  chroot "$partial" env DEBIAN_FRONTEND=noninteractive \
    apt-get install -y -q --no-install-recommends -o Dpkg::Options::=--force-unsafe-io "$@" >&2
  chroot "$partial" apt-get clean
  sync --file-system "$partial"
  unmount_system "$partial"
}

# Prints the path of the clean system NAME in the cache folder: RELEASE
# with PACKAGE... (make_clean_system), made on first use and kept; a tree
# whose making did not finish, or made from another list, is made anew.
# Holds the tree's lock (lock_tree) for the rest of the calling script.
# usage: clean_system_tree NAME RELEASE PACKAGE...
clean_system_tree() {
  local tree want
  tree="$(plyx_cache_dir)/$1"
  want="$2 minbase, no services, no documents, one-line sources: ${*:3}"
  lock_tree "$tree"
  reuse_tree_or_start "$tree" "$want" && return 0
  echo "making a clean $2 system in $tree (once)" >&2
  make_clean_system "$tree.partial" "${@:2}"
  finish_tree "$tree.partial" "$tree" "$want"
  echo "$tree"
}

# The mounts programs in a tree expect of a running system, all fresh: the
# tree's /dev is a tmpfs with the few device nodes programs use, never the
# host's /dev, and its /proc is the PID namespace's own.
mount_system() {
  local root=$1 node name major minor
  mount -t proc proc "$root/proc"
  mount -t sysfs -o ro sys "$root/sys"
  mount -t tmpfs -o mode=755,nosuid tmpfs "$root/dev"
  for node in null:1:3 zero:1:5 full:1:7 random:1:8 urandom:1:9 tty:5:0; do
    IFS=: read -r name major minor <<<"$node"
    mknod -m 666 "$root/dev/$name" c "$major" "$minor"
  done
  mkdir "$root/dev/pts" "$root/dev/shm"
  mount -t devpts -o newinstance,ptmxmode=0666 devpts "$root/dev/pts"
  ln -s pts/ptmx "$root/dev/ptmx"
  ln -s /proc/self/fd "$root/dev/fd"
  ln -s /proc/self/fd/0 "$root/dev/stdin"
  ln -s /proc/self/fd/1 "$root/dev/stdout"
  ln -s /proc/self/fd/2 "$root/dev/stderr"
  mount -t tmpfs tmpfs "$root/dev/shm"
  mount -t tmpfs tmpfs "$root/tmp"
}

# Undoes mount_system; a mount that cannot be removed (busy) is reported and
# fails the caller.
unmount_system() {
  local root=$1 point failed=0
  for point in tmp dev sys proc; do
    if mountpoint -q "$root/$point" && ! umount --recursive "$root/$point"; then
      echo "system trees: cannot unmount $root/$point:" >&2
      findmnt --submounts "$root/$point" >&2 || true
      failed=1
    fi
  done
  return $failed
}
