#!/usr/bin/env bash
# A stage of the test command: the Linux packages built, tested and packed
# from the release preset (warnings are errors there too), then checked by
# lintian; GNOME and XFCE users get no Qt or KDE Frameworks with the main
# package. The clean-system stages install what this one writes.
set -euo pipefail
cd "$(dirname "$0")/../.."
# Only what this stage makes again: the .debs and CPack's staging folder.
# The installers the windows-x64 build wrote beside them stay.
rm -rf build/packages/_CPack_Packages
rm -f build/packages/plyx-thumbnailer_*.deb build/packages/plyx-thumbnailer-kde_*.deb
cmake --preset linux-release -DPLYX_WARNINGS_AS_ERRORS=ON >/dev/null
cmake --workflow --preset linux-package
deb=(build/packages/plyx-thumbnailer_*.deb build/packages/plyx-thumbnailer-kde_*.deb)
if lintian --fail-on error,warning --info "${deb[@]}"; then
  echo "ok - lintian"
else
  echo "not ok - lintian"
fi
depends=$(dpkg-deb -f "${deb[0]}" Depends)
if grep -Eq 'qt|kf5|kio' <<<"$depends"; then
  echo "not ok - plyx-thumbnailer depends on no Qt or KDE package: $depends"
else
  echo "ok - plyx-thumbnailer depends on no Qt or KDE package"
fi
