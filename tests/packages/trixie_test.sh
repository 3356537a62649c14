#!/usr/bin/env bash
# The Debian 12 .deb on a clean Debian 13 system (trixie_tree.sh), installed
# from the file with apt resolving its Depends there: the checks of
# deb_test.sh with Debian 13's GNOME Files API (gnome-desktop 4) and KDE's
# previews of Frameworks 6, which come through the thumbnailer entry. Needs
# root.
# usage: trixie_test.sh PACKAGE.deb [CHECK OPTION...]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
exec bash "$here/deb_test.sh" --system trixie_tree.sh "$1" --gnome-desktop 4.0 --kio-thumbnailer-entry "${@:2}"
