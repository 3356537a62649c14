#!/usr/bin/env bash
# Prints the path of a clean Debian 13 system (debootstrap's minbase) with
# the desktops' thumbnail clients installed: GNOME's thumbnail factory
# (gnome-desktop 4, the one GNOME Files of Debian 13 links, through
# python3-gi, with bubblewrap), XFCE's tumbler, KDE's preview machinery of
# Frameworks 6 (KIO, and kio-extras' thumbnail worker, which a Dolphin user
# has; KIO itself runs a thumbnailer entry's command), D-Bus and
# GLib's tools to drive them, and what builds the headless KIO client
# (kio_client/) in each run: the client is not part of the tree, so a
# change to it never remakes the tree. Made on first use and kept in the
# cache folder, like bookworm_tree.sh's. Needs root.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/system_trees.sh"
in_private_namespaces "$0" "$@"

clients=(
  python3-gi gir1.2-gnomedesktop-4.0 bubblewrap
  tumbler dbus dbus-bin libglib2.0-bin ca-certificates
  kio-extras libkf6kio-dev cmake make g++
)
clean_system_tree trixie-clients trixie "${clients[@]}"
