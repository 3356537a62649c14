#!/usr/bin/env bash
# Runs inside the clean system, as root, with the packages installed
# (inside_clean_system.sh calls it): a user fills their thumbnail cache
# with plyx-thumbnail --cache over a folder of documents, and the desktops'
# clients take what it wrote instead of making thumbnails themselves.
# One line per check, as inside_clean_system.sh writes them; exits non-zero
# when any failed.
# usage: cache_checks.sh API KDE KIO_CLIENT
#   API          the gnome-desktop GNOME Files links: 3.0 or 4.0
#   KDE          how KIO makes PLYX previews: plugin (Frameworks 5, the
#                plyx-thumbnailer-kde package), entry (Frameworks 6 runs
#                the thumbnailer entry), or empty: no KIO here
#   KIO_CLIENT   the headless KIO client (kio_client/)
set -uo pipefail
failed=0
# shellcheck source=tests/packages/check_lines.sh
. /work/check_lines.sh
api=$1 kde=$2 kio_client=$3
user=plyx-user
home=/home/$user
docs=$home/Drawings
useradd --create-home "$user" || exit 1
as_user() {  # as_user COMMAND...: run as the user, in the environment of a login
  runuser -u "$user" -- env -i HOME="$home" USER="$user" PATH=/usr/bin:/bin LANG=C.UTF-8 "$@"
}
lookup() {  # lookup SIZE DOCUMENT: the thumbnail GNOME's factory finds
  as_user python3 /work/gnome_lookup.py "$api" "$@"
}

# The user's documents: every sample, one in a folder below whose name KIO
# writes in a URI other than GLib does (';' and '[' stay as they are), and
# one without a preview.
as_user mkdir -p "$docs/older"
for version in 3 4 5 6; do as_user cp "/work/samples/sample.plyx$version" "$docs/"; done
as_user cp /work/samples/sample.plyx6 "$docs/older/draft;2 [kept].plyx6"
as_user cp /work/samples/no-preview.plyx6 "$docs/"
with_preview=("$docs"/sample.plyx[3-6] "$docs/older/draft;2 [kept].plyx6")

fill() {  # fill STATUS SUMMARY: the user fills the cache; the exit status and summary line expected
  local out status=0
  out=$(as_user plyx-thumbnail --cache --recursive "$docs" 2>&1) || status=$?
  echo "$out"
  [ "$status" = "$1" ] || { echo "exit status $status, not $1"; return 1; }
  grep -qxF "$2" <<<"$out" || { echo "not the summary '$2'"; return 1; }
}
private_to_the_user() {
  local mode owner path bad=0
  while read -r mode owner path; do
    case $path in
      *.png) [ "$mode" = 600 ] || { echo "$path has permissions $mode"; bad=1; } ;;
      *) [ "$mode" = 700 ] || { echo "$path has permissions $mode"; bad=1; } ;;
    esac
    [ "$owner" = "$user" ] || { echo "$path belongs to $owner"; bad=1; }
  done < <(find "$home/.cache" -printf '%m %u %p\n')
  return $bad
}
check "plyx-thumbnail --cache over a folder, as its user, makes the entries of each document" \
  fill 1 "made 5, up to date 0, no preview 1, failed 0"
check "the cache's folders are 0700 and its entries 0600, the user's" private_to_the_user

gnome_finds_each() {
  local size document found
  for size in normal:128 large:256; do
    for document in "${with_preview[@]}"; do
      found=$(lookup "${size%%:*}" "$document") || return 1
      as_user plyx-thumbnail -s "${size#*:}" "$document" "$home/expected.png" || return 1
      python3 /work/same_picture.py "$found" "$home/expected.png" || return 1
    done
  done
}
check "GNOME's thumbnail factory finds each document's thumbnail, at both of its sizes (lookup)" gnome_finds_each

# A name that is no UTF-8 (a file name is bytes), and ".." after a symbolic
# link to a folder: GNOME names $home/Linked/../d.plyx6 $home/d.plyx6, as
# the tool must read it, not the $home/Other/d.plyx6 the kernel would open.
as_user mkdir -p "$home/Other/inner"
as_user cp /work/samples/sample.plyx6 "$home/Other/"$'bad\xff.plyx6'
as_user cp /work/samples/sample.plyx5 "$home/d.plyx5"
as_user cp /work/samples/no-preview.plyx6 "$home/Other/d.plyx5"
as_user ln -s "$home/Other/inner" "$home/Linked"
names_as_gnome_names_them() {
  local out document found
  out=$(as_user plyx-thumbnail --cache --flavor normal "$home/Other/"$'bad\xff.plyx6' "$home/Linked/../d.plyx5" 2>&1)
  echo "$out"
  grep -qxF "made 2, up to date 0, no preview 0, failed 0" <<<"$out" || return 1
  for document in "$home/Other/"$'bad\xff.plyx6' "$home/d.plyx5"; do
    found=$(lookup normal "$document") || return 1
    as_user plyx-thumbnail -s 128 "$document" "$home/expected.png" || return 1
    python3 /work/same_picture.py "$found" "$home/expected.png" || return 1
  done
}
check "a name that is no UTF-8 and a path through a linked folder get the entries GNOME looks up" \
  names_as_gnome_names_them

failure_recorded() {
  local document=$docs/no-preview.plyx6 uri
  uri=$(as_user python3 -c 'import sys; from gi.repository import Gio; print(Gio.File.new_for_path(sys.argv[1]).get_uri())' \
    "$document") || return 1
  ls "$home"/.cache/thumbnails/fail/plyx-thumbnail-*/"$(printf '%s' "$uri" | md5sum | cut -d' ' -f1).png" || return 1
  ! lookup normal "$document" 2>/dev/null || { echo "a thumbnail of $document"; return 1; }
  lookup failed "$document" | grep -q "no failure of GNOME's own"
}
check "the document without a preview has the tool's own failure record (GNOME still tries it once itself)" \
  failure_recorded
check "a second run makes nothing: the failure record is honoured, the entries current" \
  fill 0 "made 0, up to date 6, no preview 0, failed 0"

# From here until it is put back, the program the thumbnailer entry names
# only notes that it ran, and fails; the KDE plugin finds no handler
# module. Whatever answers with a picture now takes it from the cache.
modules=$(dirname "$(dpkg -L plyx-thumbnailer | grep '/peek_plyx6\.so$')")
mv /usr/bin/plyx-thumbnail /usr/bin/plyx-thumbnail.real
printf '#!/bin/sh\ntouch /tmp/the-thumbnailer-ran\nexit 1\n' >/usr/bin/plyx-thumbnail
chmod 755 /usr/bin/plyx-thumbnail
mv "$modules" "$modules.away"
nothing_was_made() {
  [ ! -e /tmp/the-thumbnailer-ran ] || { echo "the thumbnailer was run"; return 1; }
}

tumbler_answers_from_the_cache() {
  local document=$docs/sample.plyx4 entry before
  rm -f /tmp/the-thumbnailer-ran
  entry=$(lookup normal "$document") || return 1
  before=$(stat -c '%i %Y' "$entry")
  as_user dbus-run-session -- python3 /work/tumbler_queue.py "file://$document" application/x-plyx4 || return 1
  [ "$(stat -c '%i %Y' "$entry")" = "$before" ] || { echo "tumbler wrote $entry again"; return 1; }
  nothing_was_made
}
check "tumbler (XFCE) answers from the cache: Ready, with nothing made" tumbler_answers_from_the_cache

kio_answers_from_the_cache() {
  local document plugins=()
  rm -f /tmp/the-thumbnailer-ran
  [ "$kde" = entry ] && plugins=(plyx)
  for document in "$docs/sample.plyx6" "$docs/older/draft;2 [kept].plyx6"; do
    rm -f "$home/kde.png"
    as_user env QT_QPA_PLATFORM=offscreen "$kio_client" "$document" "$home/kde.png" "${plugins[@]}" || return 1
    lookup normal "$document" >"$home/entry" || return 1
    python3 /work/same_picture.py "$home/kde.png" "$(cat "$home/entry")" || return 1
  done
  nothing_was_made
}
[ -z "$kde" ] ||
  check "KIO's previews (as Dolphin asks for them) answer from the cache, with nothing made" kio_answers_from_the_cache

rm -f /usr/bin/plyx-thumbnail
mv /usr/bin/plyx-thumbnail.real /usr/bin/plyx-thumbnail
mv "$modules.away" "$modules"

one_made_stale() {
  local touched=$docs/sample.plyx3 document
  as_user touch -d "@$(($(stat -c %Y "$touched") + 10))" "$touched" || return 1
  ! lookup normal "$touched" 2>/dev/null || { echo "$touched is still current"; return 1; }
  for document in "${with_preview[@]}"; do
    [ "$document" = "$touched" ] || lookup normal "$document" >/dev/null || return 1
  done
  fill 0 "made 1, up to date 5, no preview 0, failed 0" && lookup normal "$touched" >/dev/null
}
check "touching one document makes that one stale, and only that one" one_made_stale

exit $failed
