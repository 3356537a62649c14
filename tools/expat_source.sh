#!/usr/bin/env bash
# Puts the Expat source of an upstream release archive into DEST (DEST/expat,
# with DEST/ORIGIN saying what it is), with the upstream patches that stand
# beside the archive applied: for expat-X.Y.Z.tar.gz the folder
# expat-X.Y.Z-patches/, git format-patch files of upstream commits, applied in
# the order of its `series` file, each checked against its `SHA256SUMS` first.
# The archive is checked against its own SHA-256 (ARCHIVE.sha256, or its line
# in the SHA256SUMS beside it). Anything that does not match or does not apply
# stops it, and DEST stays as it was. A DEST made from the same archive and
# patches is kept; any other is replaced.
#
# ORIGIN: "upstream VERSION ARCHIVE_SHA256", and with patches a second line,
# "patches COUNT LAST_COMMIT PATCHES_SHA256": how many were applied, the
# upstream commit of the last (8 digits), and a SHA-256 over the sums of all,
# in order.
# usage: tools/expat_source.sh ARCHIVE DEST
set -euo pipefail
archive=$1 dest=$2

fail() {
  echo "setup: $*" >&2
  exit 1
}

[ -f "$archive" ] || fail "no Expat archive $archive"

# The SHA-256 that the publisher lists for FILE: FILE.sha256, or its line in
# the SHA256SUMS beside it.
published_sha256() {
  local file=$1
  if [ -f "$file.sha256" ]; then
    awk '{ print $1; exit }' "$file.sha256"
  elif [ -f "$(dirname "$file")/SHA256SUMS" ]; then
    awk -v name="$(basename "$file")" '$2 == name || $2 == "*" name { print $1; exit }' \
      "$(dirname "$file")/SHA256SUMS"
  fi
}

# Fails unless FILE has the SHA-256 listed for it.
check_sha256() {
  local file=$1 want got
  want=$(published_sha256 "$file")
  [ -n "$want" ] || fail "no SHA-256 for $file: put its SHA256SUMS or $(basename "$file").sha256 beside it"
  got=$(sha256sum "$file" | cut -d ' ' -f 1)
  [ "$got" = "$want" ] || fail "$file has SHA-256 $got, but $want is listed for it: not using it"
}

# The upstream commit a git format-patch file comes from (its first line).
patch_commit() {
  sed -n '1s/^From \([0-9a-f]\{40\}\) .*/\1/p' "$1"
}

check_sha256 "$archive"

# The patches, in order, every one listed with its checksum, every file of
# the folder in the series: a patch left out by mistake is as wrong as one
# that does not match.
patch_dir=${archive%.tar.gz}-patches
patches=()
if [ -d "$patch_dir" ]; then
  for file in series SHA256SUMS; do
    [ -f "$patch_dir/$file" ] || fail "$patch_dir has no $file: it must list the patches in order, and their SHA-256"
  done
  while read -r name _; do
    case "$name" in "" | "#"*) continue ;; esac
    case "$name" in */*) fail "$patch_dir/series names $name: only files of that folder" ;; esac
    [ -f "$patch_dir/$name" ] || fail "$patch_dir/series names $name, which is not there"
    check_sha256 "$patch_dir/$name"
    [ -n "$(patch_commit "$patch_dir/$name")" ] || fail "$patch_dir/$name is not a git format-patch file of an upstream commit"
    patches+=("$name")
  done <"$patch_dir/series"
  [ ${#patches[@]} -gt 0 ] || fail "$patch_dir/series lists no patch"
  for file in "$patch_dir"/*; do
    name=$(basename "$file")
    case "$name" in series | SHA256SUMS | README*) continue ;; esac
    printf '%s\n' "${patches[@]}" | grep -qxF "$name" || fail "$patch_dir/$name is not in its series"
  done
fi

origin="upstream VERSION $(published_sha256 "$archive")"
if [ ${#patches[@]} -gt 0 ]; then
  last=$(patch_commit "$patch_dir/${patches[-1]}")
  sums=$(for name in "${patches[@]}"; do published_sha256 "$patch_dir/$name"; done | sha256sum | cut -d ' ' -f 1)
  origin+=$'\n'"patches ${#patches[@]} ${last:0:8} $sums"
fi

mkdir -p "$(dirname "$dest")"
work=$(mktemp -d "$(dirname "$dest")/expat-new.XXXXXX")
trap 'rm -rf "$work"' EXIT
# The files get the time of unpacking (-m): a build over an earlier tree
# compiles them anew, even where the archive's times are older.
tar -xzmf "$archive" -C "$work"
dir=$(find "$work" -mindepth 1 -maxdepth 1 -type d | head -n 1)
if [ -z "$dir" ] || [ ! -f "$dir/lib/expat.h" ] || [ ! -f "$dir/CMakeLists.txt" ]; then
  fail "$archive holds no Expat source (lib/expat.h and CMakeLists.txt)"
fi
version=$(awk '/^# *define XML_(MAJOR|MINOR|MICRO)_VERSION/ { v = v (v == "" ? "" : ".") $NF } END { print v }' \
          "$dir/lib/expat.h")
origin=${origin/VERSION/$version}
if [ "$(cat "$dest/ORIGIN" 2>/dev/null)" = "$origin" ] && [ -f "$dest/expat/lib/expat.h" ]; then
  exit 0
fi

# Each patch checked again just before it is applied, exactly (no fuzz, not
# reversed); the paths start with a/expat/lib/, the archive's folder is expat/.
for name in "${patches[@]}"; do
  check_sha256 "$patch_dir/$name"
  if ! out=$(patch -p2 --batch --forward --fuzz=0 --no-backup-if-mismatch --reject-file=- -d "$dir" \
               -i "$patch_dir/$name" 2>&1); then
    printf '%s\n' "$out" | sed 's/^/    /' >&2
    fail "$patch_dir/$name does not apply to $(basename "$archive") after the patches before it in the series"
  fi
done

mkdir "$work/tree"
mv "$dir" "$work/tree/expat"
printf '%s\n' "$origin" >"$work/tree/ORIGIN"
rm -rf "$dest"
mv "$work/tree" "$dest"
if [ ${#patches[@]} -gt 0 ]; then
  echo "setup: expat $version with ${#patches[@]} upstream patches (to ${last:0:8}), from $(basename "$archive")" \
       "and $(basename "$patch_dir"), in $dest"
else
  echo "setup: expat $version, the upstream release $(basename "$archive"), in $dest"
fi
