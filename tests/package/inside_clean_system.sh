#!/usr/bin/env bash
# Runs inside the clean system, as root, with the package and the samples in
# /work: installs the package the way a user does, checks what the desktop's
# clients make of it, removes it again. One line per check, "ok - WHAT" or
# "not ok - WHAT"; exits non-zero when any failed.
set -uo pipefail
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
  cached=$(python3 gnome_factory.py /work/samples/sample.plyx6 /work/samples/no-preview.plyx6) &&
    python3 same_picture.py "$cached" /tmp/reference.png
}
check "GNOME's thumbnail factory (bubblewrap) caches the thumbnail and records the failure" gnome_thumbnail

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
