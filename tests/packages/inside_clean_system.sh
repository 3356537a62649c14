#!/usr/bin/env bash
# Runs inside the clean system, as root, with the packages, the samples and
# the headless KIO client in /work: installs the packages the way a user
# does, checks what the desktops' clients make of them, removes them again.
# One line per check, "ok - WHAT" or "not ok - WHAT"; exits non-zero when
# any failed.
# usage: inside_clean_system.sh [--gnome-desktop API] [--kde-plugin | --kio-thumbnailer-entry] [--doctor-only]
#   --gnome-desktop API     the gnome-desktop GNOME Files links: 3.0 (Debian
#                           12, the default) or 4.0 (Debian 13)
#   --kde-plugin            KDE's previews (Frameworks 5) come through the
#                           plyx-thumbnailer-kde package's plugin; the KIO
#                           client is /work/kio_client, built on the host
#   --kio-thumbnailer-entry KDE's previews (Frameworks 6) come through the
#                           main package's thumbnailer entry; the KIO client
#                           is built here from /work/kio_client-source
#   --doctor-only           after installing, only the doctor's checks
#                           (doctor_checks.sh), to try them alone
set -uo pipefail
gnome_desktop=3.0 kde="" doctor_only=""
while [ $# -gt 0 ]; do
  case $1 in
    --gnome-desktop) gnome_desktop=$2; shift 2 ;;
    --kde-plugin) kde=plugin; shift ;;
    --kio-thumbnailer-entry) kde=entry; shift ;;
    --doctor-only) doctor_only=1; shift ;;
    *) echo "inside_clean_system.sh: unknown option $1" >&2; exit 2 ;;
  esac
done
cd /work || exit 2
export DEBIAN_FRONTEND=noninteractive HOME=/root LANG=C.UTF-8
export XDG_CACHE_HOME=/tmp/cache XDG_DATA_HOME=/tmp/data XDG_CONFIG_HOME=/tmp/config XDG_RUNTIME_DIR=/tmp/run
mkdir -p "$XDG_CACHE_HOME" "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"

failed=0
# shellcheck source=tests/packages/check_lines.sh
. /work/check_lines.sh

content_type() { gio info -a standard::content-type "$1" | sed -n 's/^ *standard::content-type: //p'; }
is_type() { [ "$(content_type "$1")" = "$2" ] || { echo "$1 is $(content_type "$1"), not $2"; return 1; }; }
uri_md5() { printf 'file://%s' "$1" | md5sum | cut -d' ' -f1; }

install_packages() {
  local package
  apt-get update -q && apt-get install -y -q --no-install-recommends ./plyx-thumbnailer*.deb || return 1
  for package in plyx-thumbnailer*.deb; do
    dpkg -L "${package%%_*}" >"/tmp/files-of-${package%%_*}" || return 1
  done
}
check "apt-get installs $(echo plyx-thumbnailer*.deb) and what they depend on" install_packages
kio_client=/work/kio_client
[ "$kde" = entry ] && kio_client=/tmp/kio_client/kio_client
build_kio_client() { cmake -S /work/kio_client-source -B /tmp/kio_client && cmake --build /tmp/kio_client; }
if [ -n "$doctor_only" ]; then
  [ "$kde" != entry ] || check "the headless KIO client builds against KDE Frameworks 6" build_kio_client
  bash /work/doctor_checks.sh "$gnome_desktop" "$kde" "$kio_client" || failed=1
  exit $failed
fi

for version in 3 4 5 6; do
  check "gio names application/x-plyx$version for sample.plyx$version" \
    is_type "/work/samples/sample.plyx$version" "application/x-plyx$version"
done

# The reference: what the installed program makes of the sample at 128.
check "plyx-thumbnail from PATH makes a thumbnail" plyx-thumbnail -s 128 samples/sample.plyx6 /tmp/reference.png

gnome_thumbnail() {
  local cached
  cached=$(python3 gnome_factory.py /work/samples/sample.plyx6 /work/samples/no-preview.plyx6 "$gnome_desktop") &&
    python3 same_picture.py "$cached" /tmp/reference.png
}
check "GNOME's thumbnail factory (gnome-desktop $gnome_desktop, bubblewrap) caches the thumbnail and records the failure" gnome_thumbnail

tumbler_thumbnail() {
  local sample=/work/samples/sample.plyx4 expected
  expected="$XDG_CACHE_HOME/thumbnails/normal/$(uri_md5 "$sample").png"
  rm -f "$expected"
  plyx-thumbnail -s 128 "$sample" /tmp/reference4.png || return 1
  dbus-run-session -- bash -c '
    /usr/lib/*/tumbler-1/tumblerd & daemon=$!
    for i in $(seq 50); do
      gdbus introspect --session --dest org.freedesktop.thumbnails.Thumbnailer1 \
        --object-path /org/freedesktop/thumbnails/Thumbnailer1 >/dev/null 2>&1 && break
      sleep 0.2
    done
    gdbus call --session --dest org.freedesktop.thumbnails.Thumbnailer1 \
      --object-path /org/freedesktop/thumbnails/Thumbnailer1 \
      --method org.freedesktop.thumbnails.Thumbnailer1.Queue \
      "[\"file://$1\"]" "[\"application/x-plyx4\"]" normal default 0 || exit 1
    for i in $(seq 100); do [ -s "$2" ] && break; sleep 0.2; done
    kill $daemon' _ "$sample" "$expected"
  [ -s "$expected" ] || { echo "tumbler wrote no $expected"; return 1; }
  python3 same_picture.py "$expected" /tmp/reference4.png
}
check "tumbler (XFCE) caches the thumbnail over D-Bus" tumbler_thumbnail

# KDE's own preview machinery, headless, as Dolphin asks for previews: the
# client asks KIO, which runs the plugin in its thumbnail worker (Frameworks
# 5) or the entry's command itself (Frameworks 6). Each run has a home of its
# own, so no thumbnail cached by an earlier one answers; with a saved preview
# list, only the plugins it names run (Dolphin's rule).
kio_preview() {  # kio_preview DOCUMENT OUTPUT [KDEGLOBALS [PLUGIN...]]
  local home
  home=${kio_home:-$(mktemp -d)}
  if [ -n "${3:-}" ]; then
    mkdir -p "$home/.config"
    printf '%s\n' "$3" >"$home/.config/kdeglobals"
  fi
  env -i HOME="$home" PATH=/usr/bin:/bin QT_QPA_PLATFORM=offscreen "$kio_client" ${kio_scale:+--device-pixel-ratio "$kio_scale"} \
    "$1" "$2" "${@:4}"
}
kde_thumbnail() {  # kde_thumbnail [PLUGIN...]
  kio_preview /work/samples/sample.plyx6 /tmp/kde.png "" "$@" && python3 same_picture.py /tmp/kde.png /tmp/reference.png
}
# On a screen of scale 2, Dolphin's 128 pixels are 256: the sample's 160 x
# 120 picture at its own size, where scale 1 gets it at 128 x 96.
kde_thumbnail_at_twice_the_scale() {
  plyx-thumbnail -s 256 samples/sample.plyx6 /tmp/reference-256.png &&
    kio_scale=2 kio_preview /work/samples/sample.plyx6 /tmp/kde.png &&
    python3 same_picture.py /tmp/kde.png /tmp/reference-256.png
}
# What the plugin's older version left in the cache, KIO makes anew: the
# metadata's ThumbnailerVersion tells it that the pictures changed.
kde_drops_older_pictures() {
  kio_home=$(mktemp -d)
  python3 old_plugin_entry.py /work/samples/sample.plyx6 "$kio_home" &&
    kio_home=$kio_home kio_preview /work/samples/sample.plyx6 /tmp/kde.png &&
    python3 same_picture.py /tmp/kde.png /tmp/reference.png
}
no_kde_thumbnail() {  # no_kde_thumbnail DOCUMENT [KDEGLOBALS [PLUGIN...]]
  local status=0
  rm -f /tmp/none.png
  kio_preview "$1" /tmp/none.png "${@:2}" || status=$?
  [ "$status" = 1 ] || { echo "kio_client exited $status, not 1 (no preview)"; return 1; }
  [ ! -e /tmp/none.png ] || { echo "a preview was written"; return 1; }
}
no_kde_thumbnail_without_entry() {
  local entry=/usr/share/thumbnailers/plyx.thumbnailer status=0
  mv "$entry" /tmp/plyx.thumbnailer || return 1
  no_kde_thumbnail /work/samples/sample.plyx6 "" plyx || status=1
  mv /tmp/plyx.thumbnailer "$entry"
  return $status
}
leaves_plugin_out="$(printf '[PreviewSettings]\nPlugins=imagethumbnail,jpegthumbnail,directorythumbnail')"
case $kde in
  plugin)
    check "KIO's thumbnail worker (Dolphin's previews) makes the thumbnail through the plugin" kde_thumbnail
    check "on a screen of scale 2 the plugin gives KIO twice the pixels" kde_thumbnail_at_twice_the_scale
    check "KIO makes anew a thumbnail it cached from an older version of the plugin" kde_drops_older_pictures
    check "KIO gives no preview of the document without one" no_kde_thumbnail /work/samples/no-preview.plyx6
    check "KIO gives none when the saved preview list leaves the plugin out" \
      no_kde_thumbnail /work/samples/sample.plyx6 "$leaves_plugin_out"
    ;;
  entry)
    check "the headless KIO client builds against KDE Frameworks 6" build_kio_client
    check "KIO (Frameworks 6) makes the thumbnail through the thumbnailer entry" kde_thumbnail plyx
    check "KIO gives no preview of the document without one" no_kde_thumbnail /work/samples/no-preview.plyx6 "" plyx
    check "KIO makes none without the thumbnailer entry: the entry is what serves it" no_kde_thumbnail_without_entry
    ;;
esac

# The thumbnail cache filled ahead of time, as a user does, and what each
# desktop's client makes of it.
bash /work/cache_checks.sh "$gnome_desktop" "$kde" "$kio_client" || failed=1
# A new user asks the doctor, with everything installed and with each fault.
bash /work/doctor_checks.sh "$gnome_desktop" "$kde" "$kio_client" || failed=1

remove_package() {  # remove_package NAME: apt-get removes it, and no file of it is left
  local list="/tmp/files-of-$1"
  # Without the list of what was installed there is nothing to look for.
  [ -s "$list" ] || { echo "no list of the package's files in $list: it was never installed"; return 1; }
  apt-get remove -y -q "$1" || return 1
  local path left=0
  while read -r path; do
    [ -e "$path" ] || continue
    # A folder stays only when another package owns it too.
    if [ -d "$path" ] && dpkg -S "$path" >/dev/null 2>&1; then continue; fi
    echo "left behind: $path"
    left=1
  done <"$list"
  return $left
}
# The KDE package first: it depends on the main one.
[ "$kde" != plugin ] ||
  check "apt-get remove plyx-thumbnailer-kde leaves no file of it" remove_package plyx-thumbnailer-kde
check "apt-get remove plyx-thumbnailer leaves no file of it" remove_package plyx-thumbnailer
is_not_plyx() {
  local type
  type=$(content_type "$1") && [ -n "$type" ] || { echo "gio tells no content type of $1"; return 1; }
  case $type in
    application/x-plyx*) echo "$1 is still $type"; return 1 ;;
  esac
}
check "the PLYX MIME type is gone with it" is_not_plyx /work/samples/sample.plyx6

exit $failed
