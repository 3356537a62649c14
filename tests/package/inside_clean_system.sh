#!/usr/bin/env bash
# Runs inside the clean system, as root, with the package and the samples in
# /work: installs the package the way a user does, checks what the desktop's
# clients make of it, removes it again. One line per check, "ok - WHAT" or
# "not ok - WHAT"; exits non-zero when any failed.
# usage: inside_clean_system.sh [--gnome-desktop API] [--kio-thumbnailer-entry]
#   --gnome-desktop API     the gnome-desktop GNOME Files links: 3.0 (Debian
#                           12, the default) or 4.0 (Debian 13)
#   --kio-thumbnailer-entry KDE's previews (Frameworks 6) come through the
#                           package's thumbnailer entry: builds the KIO
#                           client in /work/kio_preview and checks them
set -uo pipefail
gnome_desktop=3.0 kio_entry=0
while [ $# -gt 0 ]; do
  case $1 in
    --gnome-desktop) gnome_desktop=$2; shift 2 ;;
    --kio-thumbnailer-entry) kio_entry=1; shift ;;
    *) echo "inside_clean_system.sh: unknown option $1" >&2; exit 2 ;;
  esac
done
cd /work
export DEBIAN_FRONTEND=noninteractive HOME=/root LANG=C.UTF-8
export XDG_CACHE_HOME=/tmp/cache XDG_DATA_HOME=/tmp/data XDG_CONFIG_HOME=/tmp/config XDG_RUNTIME_DIR=/tmp/run
mkdir -p "$XDG_CACHE_HOME" "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"

failed=0
check() {  # check WHAT COMMAND...: runs COMMAND, its output shown only when it fails
  local what=$1 log
  shift
  log=$(mktemp)
  if "$@" >"$log" 2>&1; then
    echo "ok - $what"
  else
    echo "not ok - $what"
    sed 's/^/    /' "$log"
    failed=1
  fi
  rm -f "$log"
}

content_type() { gio info -a standard::content-type "$1" | sed -n 's/^ *standard::content-type: //p'; }
is_type() { [ "$(content_type "$1")" = "$2" ] || { echo "$1 is $(content_type "$1"), not $2"; return 1; }; }
uri_md5() { printf 'file://%s' "$1" | md5sum | cut -d' ' -f1; }

install_package() {
  apt-get update -q && apt-get install -y -q --no-install-recommends ./plyx-thumbnailer_*.deb &&
    dpkg -L plyx-thumbnailer >/tmp/package-files
}
check "apt-get installs the package and what it depends on" install_package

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

# KDE's previews as Dolphin asks for them (KIO::PreviewJob), each in a fresh
# home with no session and no display, with only the thumbnailer entry's
# pseudo-plugin, named after the file, enabled.
kio_preview() {  # kio_preview FILE OUT.png
  env -i HOME="$(mktemp -d)" PATH=/usr/bin:/bin QT_QPA_PLATFORM=offscreen \
    /tmp/kio_preview/kio_preview "$1" "$2" plyx
}
kio_thumbnail() {
  plyx-thumbnail -s 128 samples/sample.plyx5 /tmp/reference5.png &&
    kio_preview /work/samples/sample.plyx5 /tmp/kio5.png &&
    python3 same_picture.py /tmp/kio5.png /tmp/reference5.png
}
kio_none() {  # kio_none FILE: KIO reports that it has no preview, and writes none
  local status=0
  rm -f /tmp/kio-none.png
  kio_preview "$1" /tmp/kio-none.png || status=$?
  [ "$status" = 1 ] && [ ! -e /tmp/kio-none.png ] || { echo "kio_preview exited $status"; return 1; }
}
kio_none_without_entry() {
  local entry=/usr/share/thumbnailers/plyx.thumbnailer status=0
  mv "$entry" /tmp/plyx.thumbnailer || return 1
  kio_none /work/samples/sample.plyx5 || status=1
  mv /tmp/plyx.thumbnailer "$entry"
  return $status
}
if [ "$kio_entry" = 1 ]; then
  check "the headless KIO client builds against KDE Frameworks 6" \
    bash -c 'cmake -S /work/kio_preview -B /tmp/kio_preview && cmake --build /tmp/kio_preview'
  check "KIO (Frameworks 6) makes the thumbnail through the thumbnailer entry" kio_thumbnail
  check "KIO makes none for the no-preview sample" kio_none /work/samples/no-preview.plyx6
  check "KIO makes none without the thumbnailer entry: the entry is what serves it" kio_none_without_entry
fi

remove_package() {
  # Without the list of what was installed there is nothing to look for.
  [ -s /tmp/package-files ] || { echo "no list of the package's files in /tmp/package-files: it was never installed"; return 1; }
  apt-get remove -y -q plyx-thumbnailer || return 1
  local path left=0
  while read -r path; do
    [ -e "$path" ] || continue
    # A folder stays only when another package owns it too.
    if [ -d "$path" ] && dpkg -S "$path" >/dev/null 2>&1; then continue; fi
    echo "left behind: $path"
    left=1
  done </tmp/package-files
  return $left
}
check "apt-get remove leaves no file of the package" remove_package
is_not_plyx() {
  local type
  type=$(content_type "$1") && [ -n "$type" ] || { echo "gio tells no content type of $1"; return 1; }
  case $type in
    application/x-plyx*) echo "$1 is still $type"; return 1 ;;
  esac
}
check "the PLYX MIME type is gone with it" is_not_plyx /work/samples/sample.plyx6

exit $failed
