#!/usr/bin/env bash
# Prints the path of the emulated machine that runs the i386 Windows
# programs: a Debian 13 tree with Wine (its 64-bit loader runs i386 programs
# in WoW64 mode with the 32-bit Windows side of libwine:i386), a kernel and
# QEMU, booted by boot.sh with the tree itself as the guest's root. Made on
# first use, about ten minutes, and kept in the cache folder; a machine whose
# making did not finish is made anew, never used. Needs root.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../system_trees.sh"

guest_packages=(wine wine64 libwine linux-image-amd64 qemu-system-x86 cmake bash coreutils)
cache=$(plyx_cache_dir)
machine="$cache/i386-machine"
want="trixie: ${guest_packages[*]}; wine32pe; prefix"
reuse_tree_or_start "$machine" "$want"
mirror=$(debian_mirror)
partial="$machine.partial"
step() { echo "i386 machine: $* ($(date +%T))" >&2; }

step "the Debian 13 tree"
debootstrap --variant=minbase trixie "$partial" "$mirror" >&2
cp /etc/apt/apt.conf.d/* "$partial/etc/apt/apt.conf.d/" 2>/dev/null || true
trap 'unmount_system "$partial"' EXIT
mount_system "$partial"
in_tree() { chroot "$partial" env DEBIAN_FRONTEND=noninteractive "$@"; }

step "Wine, the kernel and QEMU"
# The kernel's initramfs must mount a 9p root.
mkdir -p "$partial/etc/initramfs-tools"
printf '%s\n' 9pnet 9pnet_virtio netfs 9p >>"$partial/etc/initramfs-tools/modules"
in_tree apt-get update -q >&2
in_tree apt-get install -y -q --no-install-recommends "${guest_packages[@]}" >&2

step "the 32-bit Windows side of Wine"
in_tree dpkg --add-architecture i386
in_tree apt-get update -q >&2
in_tree bash -c 'cd /tmp && apt-get download -q libwine:i386 && dpkg-deb -x libwine_*_i386.deb /tmp/libwine32 &&
  mkdir -p /opt/wine32pe && cp -a /tmp/libwine32/usr/lib/i386-linux-gnu/wine/i386-windows /opt/wine32pe/ &&
  ln -s /usr/lib/x86_64-linux-gnu/wine/x86_64-unix /opt/wine32pe/x86_64-unix && rm -rf /tmp/libwine*' >&2
in_tree apt-get clean
unmount_system "$partial"
trap - EXIT

step "the Wine prefix, made inside the guest (about five minutes)"
cp "$here/init.sh" "$partial/plyx-init.sh"
cat >"$partial/plyx-make-prefix.sh" <<'JOB'
#!/bin/bash
export WINEPREFIX=/root/pfx32 WINEDLLPATH=/opt/wine32pe WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
mkdir -p /root/pfx32 && wine wineboot --init && wineserver -w && test -f /root/pfx32/system.reg
JOB
chmod +x "$partial/plyx-make-prefix.sh"
bash "$here/boot.sh" "$partial" /plyx-make-prefix.sh 1500 "$cache/i386-machine-prefix.log"

finish_tree "$partial" "$machine" "$want"
step "ready"
echo "$machine"
