#!/usr/bin/env bash
# tools/expat_source.sh on a small stand-in release: its patches applied in
# the order of the series and recorded in ORIGIN; a tree without them, or
# from other patches, replaced; the same tree kept; and each way a patch can
# be wrong (checksum, not applying, not listed, missing) stopping it with the
# tree left as it was.
set -euo pipefail
script=$(cd "$(dirname "$0")/../.." && pwd)/tools/expat_source.sh
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0
say() { printf '%s\n' "$*"; }
check() {  # check WHAT CONDITION...
  local what=$1
  shift
  if "$@"; then say "ok - $what"; else say "not ok - $what"; failed=1; fi
}

# The release: expat-9.9.9/ with what the script looks for, and a file that
# the patches change, one line each, in a fixed order.
release=$work/deps
mkdir -p "$release" "$work/src/expat-9.9.9/lib"
printf '#define XML_MAJOR_VERSION 9\n#define XML_MINOR_VERSION 9\n#define XML_MICRO_VERSION 9\n' \
  >"$work/src/expat-9.9.9/lib/expat.h"
echo 'project(expat C)' >"$work/src/expat-9.9.9/CMakeLists.txt"
seq 1 30 >"$work/src/expat-9.9.9/lib/xmlparse.c"
tar -czf "$release/expat-9.9.9.tar.gz" -C "$work/src" expat-9.9.9
(cd "$release" && sha256sum expat-9.9.9.tar.gz >SHA256SUMS)

# patch_file NUMBER COMMIT LINE TEXT: a git format-patch file of COMMIT that
# replaces line LINE of lib/xmlparse.c (as it stands after the patches
# before it) with TEXT.
current=$work/current.c
cp "$work/src/expat-9.9.9/lib/xmlparse.c" "$current"
patch_file() {
  local number=$1 commit=$2 line=$3 text=$4 out next
  out=$release/patches/000$number-change-$number.patch
  next=$work/next.c
  sed "${line}s/.*/$text/" "$current" >"$next"
  {
    printf 'From %s Mon Sep 17 00:00:00 2001\nSubject: [PATCH %s/3] change %s\n\n---\n' "$commit" "$number" "$number"
    printf 'diff --git a/expat/lib/xmlparse.c b/expat/lib/xmlparse.c\n'
    diff -u --label a/expat/lib/xmlparse.c --label b/expat/lib/xmlparse.c "$current" "$next" || true
  } >"$out"
  mv "$next" "$current"
}
mkdir "$release/patches"
patch_file 1 1111111111111111111111111111111111111111 5 first
patch_file 2 2222222222222222222222222222222222222222 6 second
# The third changes the line the first wrote: it applies only after it.
patch_file 3 3333333333333333333333333333333333333333 5 third
sums() { (cd "$1" && xargs sha256sum <series >SHA256SUMS); }
(cd "$release/patches" && printf '%s\n' *.patch >series)
sums "$release/patches"
pristine=$work/pristine-patches
cp -a "$release/patches" "$pristine"
patched_c=$work/patched.c
cp "$current" "$patched_c"

dest=$work/deps-tree/expat
run() { bash "$script" "$release/expat-9.9.9.tar.gz" "$dest" >"$work/out" 2>&1; }
use_patches() {  # the pristine patch folder, then what the case changes
  rm -rf "$release/expat-9.9.9-patches"
  [ "${1:-}" = none ] || cp -a "$pristine" "$release/expat-9.9.9-patches"
}

# Without patches: the release as it is.
use_patches none
check "the release alone unpacks" run
check "its ORIGIN is one line" [ "$(cat "$dest/ORIGIN")" = "upstream 9.9.9 $(cut -d ' ' -f 1 "$release/SHA256SUMS")" ]

# With them, over that tree: replaced, the patches applied in order.
use_patches
check "a tree without the patches is replaced" run
check "the patches were applied in the order of the series" cmp -s "$dest/expat/lib/xmlparse.c" "$patched_c"
check "ORIGIN counts them and names the last one's commit" \
  [ "$(sed -n 2p "$dest/ORIGIN" | cut -d ' ' -f 1-3)" = "patches 3 33333333" ]
check "setup says what it applied" grep -q 'expat 9.9.9 with 3 upstream patches (to 33333333)' "$work/out"
before=$(stat -c %i "$dest")
kept() { [ "$(stat -c %i "$dest")" = "$before" ] && [ ! -s "$work/out" ]; }
check "the same tree is kept" run
check "kept, not made again, silently" kept
origin=$(cat "$dest/ORIGIN")

# Each way the folder can be wrong fails, names the problem, and leaves the
# tree alone. A case changes the pristine folder before the run.
wrong_sum() { sed -i 's/second/SECOND/' "$release/expat-9.9.9-patches/0002-change-2.patch"; }
not_applying() {
  local p=$release/expat-9.9.9-patches
  sed -i '1!s/^-5$/-50/' "$p/0001-change-1.patch"
  sums "$p"
}
out_of_order() {
  local p=$release/expat-9.9.9-patches
  printf '0003-change-3.patch\n0001-change-1.patch\n0002-change-2.patch\n' >"$p/series"
}
not_listed() { sed -i '/0002/d' "$release/expat-9.9.9-patches/series"; }
missing() { rm "$release/expat-9.9.9-patches/0003-change-3.patch"; }
no_sums() { rm "$release/expat-9.9.9-patches/SHA256SUMS"; }
not_listed_sum() { sed -i '/0001/d' "$release/expat-9.9.9-patches/SHA256SUMS"; }
no_commit() {
  local p=$release/expat-9.9.9-patches
  sed -i '1s/^From .*/From: someone/' "$p/0002-change-2.patch"
  sums "$p"
}
cases=(
  "wrong_sum|0002-change-2.patch has SHA-256"
  "not_applying|0001-change-1.patch does not apply"
  "out_of_order|0003-change-3.patch does not apply"
  "not_listed|0002-change-2.patch is not in its series"
  "missing|series names 0003-change-3.patch, which is not there"
  "no_sums|has no SHA256SUMS"
  "not_listed_sum|no SHA-256 for .*0001-change-1.patch"
  "no_commit|0002-change-2.patch is not a git format-patch file"
)
for row in "${cases[@]}"; do
  name=${row%%|*} message=${row#*|}
  # A tree that is out of date must stay too: the case runs over one
  # without the patches.
  printf '%s\n' "$origin" | head -n 1 >"$dest/ORIGIN"
  use_patches
  "$name"
  status=0
  run || status=$?
  check "$name: fails" [ "$status" != 0 ]
  check "$name: says why" grep -q "$message" "$work/out"
  check "$name: the tree is as it was" [ "$(cat "$dest/ORIGIN")" = "$(printf '%s\n' "$origin" | head -n 1)" ]
  [ "$failed" = 0 ] || sed 's/^/    /' "$work/out"
done
check "nothing is left of the failed runs" [ -z "$(find "$work/deps-tree" -maxdepth 1 -name 'expat-new.*')" ]
exit $failed
