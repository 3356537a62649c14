#!/usr/bin/env bash
# A stage of the test command: the packages the linux-packages stage wrote,
# installed, used and removed on a clean system. Debian 12 gets both (the KDE
# plugin through KIO's worker, with the headless client built here); Debian 13
# the main package alone, as KDE Frameworks 6 reads its entry. Needs root,
# or sudo.
# usage: tools/check/clean_system.sh debian12|debian13 [CHECK OPTION...]
# (inside_clean_system.sh's, e.g. --doctor-only)
set -euo pipefail
cd "$(dirname "$0")/../.."
sudo=()
[ "$(id -u)" = 0 ] || sudo=(sudo)
main=(build/packages/plyx-thumbnailer_*.deb)
kde=(build/packages/plyx-thumbnailer-kde_*.deb)
case $1 in
  debian12) exec "${sudo[@]}" bash tests/packages/deb_test.sh --kio-client build/linux-release/tests/plyx_kio_client \
    "${main[0]}" "${kde[0]}" --kde-plugin "${@:2}" ;;
  debian13) exec "${sudo[@]}" bash tests/packages/trixie_test.sh "${main[0]}" "${@:2}" ;;
  *) echo "clean_system.sh: debian12 or debian13, not $1" >&2; exit 2 ;;
esac
