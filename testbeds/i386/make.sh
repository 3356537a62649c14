#!/usr/bin/env bash
# Step 1 of the i386 road (DEVELOPERS.md, "The i386 tests"): prints the path
# of the emulated machine that runs the i386 Windows programs, a Debian 13
# tree with Wine (its 64-bit loader runs i386 programs in WoW64 mode with the
# 32-bit Windows side of libwine:i386), a kernel and QEMU, which boot.sh
# boots with the tree itself as the guest's root. Made on first use, about
# seven minutes, and kept in the cache folder; a machine whose making did not
# finish is made anew, never used. Made in namespaces of its own, so a run
# killed half way leaves no mount and no process behind. Needs root.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../debian/system_trees.sh"
in_private_namespaces "$0" "$@"

guest_packages=(wine wine64 libwine linux-image-amd64 qemu-system-x86 cmake bash coreutils)
cache=$(plyx_cache_dir)
machine="$cache/i386-machine"
want="trixie, no services: ${guest_packages[*]}; 9p in the initramfs; wine32pe; prefix"
lock_tree "$machine"
reuse_tree_or_start "$machine" "$want" && exit 0
mirror=$(debian_mirror)
partial="$machine.partial"
step() { echo "i386 machine: $* ($(date +%T))" >&2; }

step "the Debian 13 tree"
debootstrap --variant=minbase trixie "$partial" "$mirror" >&2
refuse_services "$partial"
cp /etc/apt/apt.conf.d/* "$partial/etc/apt/apt.conf.d/" 2>/dev/null || true
mount_system "$partial"
in_tree() { chroot "$partial" env DEBIAN_FRONTEND=noninteractive "$@"; }

step "Wine, the kernel and QEMU"
in_tree apt-get update -q >&2
in_tree apt-get install -y -q --no-install-recommends "${guest_packages[@]}" >&2
# The kernel's initramfs must mount a 9p root. Added after initramfs-tools
# installed its own modules file, so dpkg never sees a changed one.
printf '%s\n' 9pnet 9pnet_virtio netfs 9p >>"$partial/etc/initramfs-tools/modules"
in_tree update-initramfs -u >&2

step "the 32-bit Windows side of Wine"
in_tree dpkg --add-architecture i386
in_tree apt-get update -q >&2
in_tree bash -c 'cd /tmp && apt-get download -q libwine:i386 && dpkg-deb -x libwine_*_i386.deb /tmp/libwine32 &&
  mkdir -p /opt/wine32pe && cp -a /tmp/libwine32/usr/lib/i386-linux-gnu/wine/i386-windows /opt/wine32pe/ &&
  ln -s /usr/lib/x86_64-linux-gnu/wine/x86_64-unix /opt/wine32pe/x86_64-unix && rm -rf /tmp/libwine*' >&2
in_tree apt-get clean
unmount_system "$partial"

step "the Wine prefix, made inside the guest (about five minutes)"
bash "$here/boot.sh" "$partial" 1500 "$cache/i386-machine-prefix.log" "$here/prefix-job.sh"

finish_tree "$partial" "$machine" "$want"
step "ready"
echo "$machine"
