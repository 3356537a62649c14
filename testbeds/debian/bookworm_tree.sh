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
. "$here/system_trees.sh"
in_private_namespaces "$0" "$@"

clients=(
  python3-gi gir1.2-gnomedesktop-3.0 bubblewrap
  tumbler dbus dbus-bin libglib2.0-bin ca-certificates
  kio-extras
)
clean_system_tree bookworm-clients bookworm "${clients[@]}"
