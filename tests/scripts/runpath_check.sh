#!/usr/bin/env bash
# Every ELF file below a build folder finds its libraries through $ORIGIN
# only: an empty run-path entry (CMake pads the build tree's with them) or a
# relative one is read by the dynamic loader from the current folder, so a
# program run among a user's documents would load a library found there.
# Absolute entries are left to the system's own folders' rules: none is
# expected, and each is named.
# usage: tests/scripts/runpath_check.sh BUILD_DIR
set -uo pipefail
build=${1:?usage: runpath_check.sh BUILD_DIR}
failed=0
checked=0
while IFS= read -r -d '' file; do
  [ "$(head -c 4 "$file" | od -An -tx1 | tr -d ' ')" = 7f454c46 ] || continue
  dynamic=$(readelf -d "$file" 2>/dev/null) || continue
  checked=$((checked + 1))
  # Each RPATH or RUNPATH, entry by entry: a leading, trailing or doubled
  # colon is an empty entry, and so is an empty string.
  while IFS= read -r path; do
    while IFS= read -r entry; do
      case $entry in
        "\$ORIGIN" | "\$ORIGIN"/*) ;;
        '') echo "not ok - ${file#"$build"/}: an empty run-path entry in '$path'"; failed=1; break ;;
        *) echo "not ok - ${file#"$build"/}: '$entry' in '$path' is not below \$ORIGIN"; failed=1; break ;;
      esac
    done < <(awk -F: '{ if (NF == 0) print ""; for (i = 1; i <= NF; i++) print $i }' <<<"$path")
  done < <(sed -n 's/.*(\(RPATH\|RUNPATH\)).*\[\(.*\)\]$/\2/p' <<<"$dynamic")
done < <(find "$build" -type f -not -path '*/CMakeFiles/*' \( -perm -u+x -o -name '*.so' -o -name '*.so.*' \) -print0)
if [ "$checked" -eq 0 ]; then
  echo "not ok - no ELF file below $build"
  exit 1
fi
[ "$failed" -eq 0 ] && echo "ok - $checked ELF files, every run-path entry below \$ORIGIN"
exit "$failed"
