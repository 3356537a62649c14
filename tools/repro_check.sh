#!/usr/bin/env bash
# Builds the release files of the checked-out commit (HEAD) twice, in two
# fresh clones in folders of different names and depths, one after the
# other, and compares them byte for byte: the Windows modules of both
# processors (as the build lists them from server/format_versions.txt),
# plyx-thumbnail.exe, notify_shell.dll, both installers, both .debs (the
# Linux tool and modules, and the KDE plugin) and SHA256SUMS. On the first file that
# differs it shows what differs (diffoscope) and fails. Changes not
# committed are in neither build, so they cannot make it fail.
# usage: repro_check.sh [--keep]   (--keep leaves both trees in /tmp)
set -euo pipefail
cd "$(dirname "$0")/.."
keep=0
[ "${1:-}" = --keep ] && keep=1

start=$(date +%s)
commit=$(git rev-parse HEAD)
work=$(mktemp -d /tmp/plyx-repro.XXXXXX)
first="$work/a/plyx-thumbnail"
second="$work/second-build/elsewhere/plyx"
cleanup() {
  # Each build's Wine server, by its prefix.
  for tree in "$first" "$second"; do
    prefix="$tree/build/windows-x64/wineprefix"
    [ -d "$prefix" ] && WINEPREFIX="$prefix" /usr/lib/wine/wineserver -k 2>/dev/null || true
  done
  if [ "$keep" = 1 ]; then echo "repro: trees kept in $work"; else rm -rf "$work"; fi
}
trap cleanup EXIT

# The release files, relative to a tree; each kind must be there.
release_files() {
  local pattern found modules
  # The Windows modules: build/windows-x64/windows-modules.txt lists them.
  modules=$(sed 's|^|build/windows-x64/|' "$1/build/windows-x64/windows-modules.txt") || return 1
  for pattern in $modules build/windows-x64/deliverables/plyx-thumbnail.exe \
                 build/windows-x64/installer/notify_shell.dll \
                 "build/packages/*.msi" "build/packages/plyx-thumbnailer_*.deb" \
                 "build/packages/plyx-thumbnailer-kde_*.deb" build/packages/SHA256SUMS; do
    found=$(cd "$1" && compgen -G "$pattern") || { echo "not ok - $1 has no $pattern" >&2; return 1; }
    echo "$found"
  done
}

build_release() {
  local tree=$1 log="$1.log"
  mkdir -p "$(dirname "$tree")"
  git clone --quiet --no-hardlinks --no-checkout . "$tree"
  git -C "$tree" checkout --quiet --detach "$commit"
  # Debian's sources for the Windows builds, as tools/setup.sh fetched them.
  cp -a .deps "$tree/.deps"
  echo "repro: building $commit in $tree"
  if ! (cd "$tree" &&
        cmake --preset windows-x64 &&
        cmake --build --preset windows-x64 --target plyx_checksums &&
        cmake --preset linux-release -D PLYX_BUILD_TESTS=OFF -D PLYX_BUILD_BENCHMARKS=OFF &&
        cmake --build --preset linux-release &&
        cpack --preset linux-release) >"$log" 2>&1; then
    tail -n 40 "$log"
    echo "not ok - the release files of $commit build (log above)"
    exit 1
  fi
}

build_release "$first"
build_release "$second"
list=$(release_files "$first")
mapfile -t files <<<"$list"
list=$(release_files "$second")
mapfile -t others <<<"$list"
if [ "${files[*]}" != "${others[*]}" ]; then
  echo "the two builds made different files:"
  diff <(printf '%s\n' "${files[@]}") <(printf '%s\n' "${others[@]}") || true
  echo "not ok - the release files of $commit are the same in two builds"
  exit 1
fi
for f in "${files[@]}"; do
  if ! cmp -s "$first/$f" "$second/$f"; then
    echo "$f differs between the two builds:"
    if command -v diffoscope >/dev/null; then
      diffoscope --no-progress "$first/$f" "$second/$f" | head -n 200 || true
    else
      echo "(diffoscope is not installed: tools/setup.sh installs it)"
      cmp -l "$first/$f" "$second/$f" | head -n 20 || true
    fi
    echo "not ok - the release files of $commit are the same in two builds"
    exit 1
  fi
done
echo "SHA256SUMS of both builds:"
cat "$first/build/packages/SHA256SUMS"
# Wall time, and the processor time of the builds (children: user, system):
# on a busy machine the second says better what it costs.
times >"$work/times"  # in this shell: a pipe would run it in a subshell, which has no children
echo "repro: ${#files[@]} files compared, $(( $(date +%s) - start )) s for both builds;" \
     "processor time of the builds: $(tail -n 1 "$work/times")"
echo "ok - the release files of $commit are the same in two builds"
