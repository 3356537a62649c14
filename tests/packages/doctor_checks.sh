#!/usr/bin/env bash
# Runs inside the clean system, as root, with the packages installed
# (inside_clean_system.sh calls it): a new user asks plyx-thumbnail
# --doctor why a document shows no thumbnail. With everything installed it
# finds nothing wrong; then each fault of the table is made in turn, the
# doctor must name it and its fix, and the fault is undone (or, where the
# fix is the user's own, --doctor --fix undoes it and the desktop's client
# gives the thumbnail again). The doctor runs as the user only, and --fix
# may change nothing but the user's cache and settings.
# One line per check, as inside_clean_system.sh writes them; exits non-zero
# when any failed.
# usage: doctor_checks.sh API KDE KIO_CLIENT
#   API, KDE, KIO_CLIENT  as cache_checks.sh takes them
set -uo pipefail
failed=0
# shellcheck source=tests/packages/check_lines.sh
. /work/check_lines.sh
api=$1 kde=$2 kio_client=$3
user=plyx-doctor
home=/home/$user
document=$home/Drawings/drawing.plyx6
no_preview=$home/Drawings/no-preview.plyx6
cache=$home/.cache/thumbnails
useradd --create-home "$user" || exit 1
as_user() {  # as_user COMMAND...: run as the user, in the environment of a login
  runuser -u "$user" -- env -i HOME="$home" USER="$user" PATH=/usr/bin:/bin LANG=C.UTF-8 "$@"
}
lookup() {  # lookup SIZE DOCUMENT: the thumbnail GNOME's factory finds (gnome_lookup.py)
  as_user python3 /work/gnome_lookup.py "$api" "$@"
}
uri_md5() { printf 'file://%s' "$1" | md5sum | cut -d' ' -f1; }
as_user mkdir -p "$home/Drawings"
as_user cp /work/samples/sample.plyx6 "$document"
as_user cp /work/samples/no-preview.plyx6 "$no_preview"
as_user cp /work/samples/sample.plyx5 "$home/Drawings/other.plyx5"
plyx-thumbnail -s 128 "$document" /tmp/doctor-reference.png || exit 1

# The clean system has no GNOME Files; its settings come with nautilus-data.
check "apt-get installs GNOME Files' settings (nautilus-data)" \
  apt-get install -y -q --no-install-recommends nautilus-data

doctor() {  # doctor [OPTION...]: the user's report on the document, in $report; its exit status in $status
  status=0
  report=$(as_user plyx-thumbnail --doctor "$@" "$document" 2>&1) || status=$?
}
problems() { grep -E '^(warn|fail)  ' <<<"$report"; }
show_report() { sed 's/^/  | /' <<<"$report"; }
nothing_wrong() {
  doctor
  show_report
  [ "$status" = 0 ] || { echo "exit status $status, not 0"; return 1; }
  ! problems >/dev/null || { echo "a problem reported"; return 1; }
  # The line ends with the time it took.
  local name
  name=$(sed 's/[][\\.*^$]/\\&/g' <<<"$document")
  grep -qx "ok    thumbnail of $name: made, in [0-9]* ms" <<<"$report" || { echo "no 'thumbnail ... made' line"; return 1; }
}
check "a new user's doctor, with everything installed, finds nothing wrong (before any thumbnail)" nothing_wrong
new_user_overall() {
  local overall code=0
  overall=$(as_user plyx-thumbnail --doctor 2>&1) || code=$?
  echo "$overall"
  [ "$code" = 0 ] && ! grep -qE '^(warn|fail)  ' <<<"$overall"
}
check "plyx-thumbnail --doctor without a document finds nothing wrong either" new_user_overall
# The user's desktop makes its first thumbnails: the cache is there now.
check "GNOME's factory makes the user's first thumbnails" \
  as_user python3 /work/gnome_factory.py "$home/Drawings/other.plyx5" "$no_preview" "$api"
check "with the cache made, the doctor still finds nothing wrong" nothing_wrong

# --- the faults ---------------------------------------------------------------
mime_package=$(grep '^/usr/share/mime/packages/' /tmp/files-of-plyx-thumbnailer)
entry=/usr/share/thumbnailers/plyx.thumbnailer
kdeglobals=$home/.config/kdeglobals
tumbler_rc=$home/.config/tumbler/tumbler.rc
failure_record=$cache/fail/gnome-thumbnail-factory/$(uri_md5 "$document").png
mime_removed() { mv "$mime_package" /tmp/doctor-mime.xml && update-mime-database /usr/share/mime; }
mime_back() { mv /tmp/doctor-mime.xml "$mime_package" && update-mime-database /usr/share/mime; }
entry_removed() { mv "$entry" /tmp/doctor.thumbnailer; }
entry_back() { mv /tmp/doctor.thumbnailer "$entry"; }
folder_open() { as_user chmod 755 "$cache"; }
# GNOME Files looks a document up before it asks the factory: no thumbnail
# of it, and the factory's record of a failure (written, say, before the
# package was installed).
gnome_failed() {
  as_user rm -f "$cache/normal/$(uri_md5 "$document").png" "$cache/large/$(uri_md5 "$document").png" &&
    lookup record "$document" && [ -e "$failure_record" ]
}
kde_list_saved() {
  as_user mkdir -p "$home/.config" &&
    printf '[PreviewSettings]\nPlugins=imagethumbnail,jpegthumbnail,directorythumbnail\n' | as_user tee "$kdeglobals" >/dev/null
}
kde_list_gone() { as_user rm -f "$kdeglobals"; }
gsettings_as_user() { as_user dbus-run-session -- gsettings "$@"; }
gnome_never() { gsettings_as_user set org.gnome.nautilus.preferences show-image-thumbnails never; }
gnome_back() { gsettings_as_user reset org.gnome.nautilus.preferences show-image-thumbnails; }
tumbler_off() {
  as_user mkdir -p "$home/.config/tumbler" &&
    sed '/^\[DesktopThumbnailer\]/,/^\[/ s/^Disabled=.*/Disabled=true/' /etc/xdg/tumbler/tumbler.rc |
    as_user tee "$tumbler_rc" >/dev/null
}
tumbler_back() { as_user rm -r "$home/.config/tumbler"; }

# The desktops' clients, before a fix (the fault is real) and after it.
gnome_factory() {  # gnome_factory: the factory asked for the document (and a new one without a preview)
  local without
  without=$(as_user mktemp -p "$home/Drawings" --suffix .plyx6 without-XXXXXX) &&
    as_user cp /work/samples/no-preview.plyx6 "$without" &&
    as_user python3 /work/gnome_factory.py "$document" "$without" "$api"
}
gnome_factory_gives() {
  local cached
  cached=$(gnome_factory) && python3 /work/same_picture.py "$cached" /tmp/doctor-reference.png
}
gnome_factory_gives_none() {
  local out
  out=$(gnome_factory 2>&1)
  echo "$out"
  grep -qxF "the factory cannot thumbnail $document (application/x-plyx6)" <<<"$out"
}
tumbler_gives() {  # with no entry of the document in the cache: tumbler makes it
  local made
  made=$cache/normal/$(uri_md5 "$document").png
  as_user rm -f "$made"
  as_user dbus-run-session -- python3 /work/tumbler_queue.py "file://$document" application/x-plyx6 &&
    python3 /work/same_picture.py "$made" /tmp/doctor-reference.png
}
tumbler_gives_none() { ! tumbler_gives; }
kio_gives() {  # with no entry of the document in the cache: KIO's worker makes it
  as_user rm -f "$cache/normal/$(uri_md5 "$document").png" "$home/kde.png"
  as_user env QT_QPA_PLATFORM=offscreen "$kio_client" "$document" "$home/kde.png" &&
    python3 /work/same_picture.py "$home/kde.png" /tmp/doctor-reference.png
}
kio_gives_none() { ! kio_gives; }
declare -A says=(
  [gnome_factory_gives]="GNOME's factory gives the thumbnail again"
  [gnome_factory_gives_none]="GNOME's factory makes none while it stands"
  [tumbler_gives]="tumbler gives the thumbnail"
  [tumbler_gives_none]="tumbler makes none while it stands"
  [kio_gives]="KIO gives the thumbnail again"
  [kio_gives_none]="KIO makes none while it stands"
)

kde_plugin=plyxthumbnail kde_name="Frameworks 5"
[ "$kde" = entry ] && kde_plugin=plyx kde_name="Frameworks 6"
# Each row: its name; the fault made, and undone (or "fix": --doctor --fix
# undoes it); the doctor's exit status; what every problem line starts with
# (an extended regular expression); the text of each one's fix line; the
# client that gives no thumbnail while the fault stands and one again
# after the fix ("-": none here).
rows=(
  "MIME package removed|mime_removed|mime_back|1|fail  MIME type of |sudo apt install --reinstall plyx-thumbnailer|-|-"
  "thumbnailer entry removed|entry_removed|entry_back|1|fail  thumbnailer for application/x-plyx[3-6]: no entry|sudo apt install --reinstall plyx-thumbnailer|-|-"
  "cache folder at 0755|folder_open|fix|0|warn  cache folder $cache: 0755$|chmod 700 $cache|-|tumbler_gives"
  "GNOME's failure record for a document with a preview|gnome_failed|fix|1|fail  failure record of gnome-thumbnail-factory for $document: current, although|rm $failure_record|gnome_factory_gives_none|gnome_factory_gives"
  "GNOME Files set to show no thumbnails|gnome_never|gnome_back|1|fail  GNOME Files' settings: show-image-thumbnails 'never'|gsettings set org.gnome.nautilus.preferences show-image-thumbnails 'local-only'|-|-"
  "tumbler's entry plugin switched off|tumbler_off|tumbler_back|1|fail  tumbler's settings: $tumbler_rc: \[DesktopThumbnailer\] Disabled=true|set Disabled=false in [DesktopThumbnailer] of ~/.config/tumbler/tumbler.rc|tumbler_gives_none|-"
)
[ -z "$kde" ] || rows+=(
  "a saved KDE plugin list without ours|kde_list_saved|fix|1|fail  KDE saved preview plugins \($kde_name\): $kde_plugin is off in $kdeglobals$|in Dolphin: Settings, Configure Dolphin, Interface, Previews|kio_gives_none|kio_gives"
)

names_it() {  # names_it STATUS START FIX: the report holds the problem, each line of it with its fix
  local problem_lines
  show_report
  [ "$status" = "$1" ] || { echo "exit status $status, not $1"; return 1; }
  problem_lines=$(problems) || { echo "no warn or fail line"; return 1; }
  ! grep -vE "^$2" <<<"$problem_lines" || { echo "another problem named (above), not only '$2'"; return 1; }
  # Each problem line, then "why:", then "fix:" with the fix.
  awk -v fix="      fix: $3" '
    /^(warn|fail)  / { want = NR + 2 }
    NR == want { if (index($0, fix) != 1) bad = 1; want = 0 }
    END { exit bad || want }' <<<"$report" || { echo "a problem without the fix '$3'"; return 1; }
}
# What --fix may change: the user's cache and settings; nothing elsewhere
# on the system, nor in the rest of the user's home. /tmp itself changes:
# the doctor makes each document's thumbnail in a folder there, and removes
# it.
changed_outside() {  # changed_outside STAMP: what is newer than STAMP and is not the user's cache or settings
  { find / -xdev -newer "$1" -print; find /tmp -mindepth 1 -newer "$1" -print; } 2>/dev/null |
    grep -vE "^(/tmp|($home/\.cache|$home/\.config)(/.*)?)$"
}
fixed_by_the_user() {
  local stamp=/tmp/doctor-stamp outside
  touch "$stamp"
  sleep 0.01
  doctor --fix
  outside=$(changed_outside "$stamp")
  rm -f "$stamp"
  show_report
  [ "$status" = 0 ] || { echo "exit status $status, not 0"; return 1; }
  [ -z "$outside" ] || { echo "--fix changed, outside the user's cache and settings:"; echo "$outside"; return 1; }
  grep -qE '^[0-9]+ ok, 0 warn, 0 fail, [1-9][0-9]* fixed$' <<<"$report" || { echo "not all fixed"; return 1; }
  awk '/^(warn|fail)  / { want = NR + 3 } NR == want { if ($1 != "fixed:") bad = 1; want = 0 }
       END { exit bad || want }' <<<"$report" || { echo "a problem without its 'fixed:' line"; return 1; }
}

for row in "${rows[@]}"; do
  IFS='|' read -r name fault undo code start fix before after <<<"$row"
  if ! "$fault" >/tmp/doctor-fault.log 2>&1; then
    echo "not ok - the doctor: $name (cannot make the fault)"
    sed 's/^/    /' /tmp/doctor-fault.log
    failed=1
    continue
  fi
  [ "$before" = - ] || check "the doctor: $name: ${says[$before]}" "$before"
  doctor
  check "the doctor: $name: named, with its fix" names_it "$code" "$start" "$fix"
  if [ "$undo" = fix ]; then
    check "the doctor: $name: --doctor --fix, as the user, fixes it and changes nothing else" fixed_by_the_user
    [ "$after" = - ] || check "the doctor: $name: after --fix ${says[$after]}" "$after"
  else
    check "the doctor: $name: undone" "$undo"
  fi
  check "the doctor: $name: nothing wrong after" nothing_wrong
done

exit $failed
