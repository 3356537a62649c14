#!/usr/bin/env bash
# Prints the path of a clean Debian 12 system (debootstrap's minbase) with
# the file managers' thumbnail clients installed: GNOME's thumbnail factory
# (gnome-desktop through python3-gi, with bubblewrap), XFCE's tumbler, KDE's
# KIO with its thumbnail worker (kio-extras, what Dolphin runs), and D-Bus
# and GLib's tools to drive them. Made on first use and kept in the
# cache folder; a tree whose making did not finish is made anew, never used.
# Made in namespaces of its own: a run killed half way leaves no mount and
# no process behind. Needs root.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../../tools/system_trees.sh"
in_private_namespaces "$0" "$@"

clients=(
  python3-gi gir1.2-gnomedesktop-3.0 bubblewrap
  tumbler dbus dbus-bin libglib2.0-bin ca-certificates
  kio-extras
)
cache=$(plyx_cache_dir)
tree="$cache/bookworm-clients"
want="bookworm minbase, no services, one-line sources: ${clients[*]}"
lock_tree "$tree"
reuse_tree_or_start "$tree" "$want" && exit 0
mirror=$(debian_mirror)

partial="$tree.partial"
echo "making a clean Debian 12 system in $tree (once)" >&2
debootstrap --variant=minbase bookworm "$partial" "$mirror" >&2
refuse_services "$partial"
# The host's Debian archive entries, whichever format the host keeps them
# in, as the one-line sources.list that an installed Debian 12 has.
debian_archive_lines deb deb >"$partial/etc/apt/sources.list"
cp /etc/apt/apt.conf.d/* "$partial/etc/apt/apt.conf.d/" 2>/dev/null || true

# dpkg syncs every file it unpacks, which makes the some 480 packages of the
# clients slow to install; a tree whose making did not finish is never used,
# so the making goes without, and syncs once before the tree is marked
# finished.
echo force-unsafe-io >"$partial/etc/dpkg/dpkg.cfg.d/plyx-tree-making"
mount_system "$partial"
chroot "$partial" apt-get update -q >&2
chroot "$partial" env DEBIAN_FRONTEND=noninteractive \
  apt-get install -y -q --no-install-recommends "${clients[@]}" >&2
chroot "$partial" apt-get clean
rm "$partial/etc/dpkg/dpkg.cfg.d/plyx-tree-making"
sync --file-system "$partial/etc"
unmount_system "$partial"

finish_tree "$partial" "$tree" "$want"
echo "$tree"
