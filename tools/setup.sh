#!/usr/bin/env bash
# Installs everything the builds and tests need on Debian 12, and puts the
# Expat source (an upstream release archive, else Debian's) and Debian's
# Google Benchmark source for the Windows builds into .deps/.
# With --native, only what the Linux build needs.
# Safe to run again: it installs only what is missing and keeps a fetched source.
set -euo pipefail

native_only=0
[ "${1:-}" = "--native" ] && native_only=1

root=$(cd "$(dirname "$0")/.." && pwd)
sudo=""
[ "$(id -u)" = 0 ] || sudo="sudo"

packages=(
  build-essential cmake ninja-build pkg-config git dpkg-dev python3
  clang clang-tidy clang-format libclang-rt-14-dev llvm flake8
  googletest libbenchmark-dev valgrind
  libexpat1-dev zlib1g-dev
  libspng-dev libdeflate-dev libjpeg62-turbo-dev libgif-dev libtiff-dev libwebp-dev
  libglib2.0-dev
  libsqlite3-dev
  shared-mime-info desktop-file-utils
  libkf5kio-dev extra-cmake-modules qtbase5-dev
)
[ "$native_only" = 1 ] || packages+=(mingw-w64 wine wine64 wixl msitools python3-olefile lintian debootstrap osslsigncode openssl diffoscope-minimal patch)
# GNOME's thumbnail factory and its sandbox, for bench/cache_against_factory.py.
[ "$native_only" = 1 ] || packages+=(python3-gi gir1.2-gnomedesktop-3.0 bubblewrap)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

need_update=0
[ ${#missing[@]} -gt 0 ] && need_update=1

# Expat must carry the amplification limit and reparse deferral; Debian's
# security updates of the 2.5.0 line have both, older point releases do not.
if ! grep -q XML_SetReparseDeferralEnabled /usr/include/expat.h 2>/dev/null; then
  need_update=1
  missing+=(libexpat1-dev libexpat1)
fi

# apt-get source needs deb-src entries for Debian's archive: made from its
# deb entries (either apt format, tools/apt_sources.sh) when there are none,
# and written only once complete.
. "$root/tools/apt_sources.sh"
if [ "$native_only" = 0 ] && [ -z "$(debian_archive_entries deb-src)" ]; then
  lines=$(debian_archive_lines deb deb-src) || { echo "setup: cannot add Debian's source archive" >&2; exit 1; }
  tmp=$($sudo mktemp /etc/apt/sources.list.d/debian-src.list.XXXXXX)
  printf '# Debian source entries for tools/setup.sh (apt-get source)\n%s\n' "$lines" | $sudo tee "$tmp" >/dev/null
  $sudo chmod 644 "$tmp"
  $sudo mv "$tmp" /etc/apt/sources.list.d/debian-src.list
  # An earlier setup could leave this empty when it failed.
  [ -s /etc/apt/sources.list.d/debian-src.sources ] || $sudo rm -f /etc/apt/sources.list.d/debian-src.sources
  need_update=1
fi

# The Expat the Windows modules, the sanitizer build and the fuzzers compile:
# an upstream release archive, PLYX_EXPAT_ARCHIVE or else the newest in the
# ../shared/deps folder beside the project, checked against its SHA-256, with
# the upstream patches beside it applied (tools/expat_source.sh); only without
# one, Debian's source. .deps/expat/ORIGIN records which it holds:
# "upstream VERSION SHA256" (and a line on the patches) or "debian VERSION".
expat_archive=${PLYX_EXPAT_ARCHIVE:-}
if [ -z "$expat_archive" ] && [ -d "$root/../shared/deps" ]; then
  expat_archive=$(find "$root/../shared/deps" -maxdepth 1 -name 'expat-*.tar.gz' | sort -V | tail -n 1)
fi
[ "$native_only" = 1 ] || [ -d "$root/.deps/benchmark" ] || need_update=1
[ "$native_only" = 1 ] || [ -n "$expat_archive" ] || [ -d "$root/.deps/expat" ] || need_update=1

if [ "$need_update" = 1 ]; then
  $sudo apt-get update -q
fi
if [ ${#missing[@]} -gt 0 ]; then
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# Debian's sources for the Windows builds, into .deps/NAME with the version
# fetched in .deps/NAME/DEBIAN_VERSION: Expat, when there is no upstream
# archive, and Google Benchmark, for the benchmark program under Wine. The
# newest version listed may not be served; fall back through the older ones.
# With "optional", a source that cannot be had is a warning, not a failure.
fetch_source() {
  local name=$1 optional=${2:-} work fetched="" dir v
  [ -d "$root/.deps/$name" ] && return 0
  work=$(mktemp -d)
  for v in $(apt-cache showsrc "$name" | sed -n 's/^Version: //p' | sort -rV | uniq); do
    if (cd "$work" && apt-get source -q --only-source "$name=$v" >/dev/null 2>&1); then
      fetched=$v
      break
    fi
    rm -rf "${work:?}"/*
  done
  if [ -z "$fetched" ]; then
    rm -rf "$work"
    echo "setup: could not fetch Debian's $name source" >&2
    [ "$optional" = optional ] && return 0
    exit 1
  fi
  dir=$(find "$work" -maxdepth 1 -mindepth 1 -type d -name "$name-*" | head -n 1)
  mkdir -p "$root/.deps"
  mv "$dir" "$root/.deps/$name"
  echo "$fetched" > "$root/.deps/$name/DEBIAN_VERSION"
  rm -rf "$work"
  echo "setup: $name source $fetched in .deps/$name"
}

if [ "$native_only" = 0 ]; then
  if [ -n "$expat_archive" ]; then
    bash "$root/tools/expat_source.sh" "$expat_archive" "$root/.deps/expat"
  else
    fetch_source expat
    # A tree an earlier setup fetched before ORIGIN was recorded.
    [ -f "$root/.deps/expat/ORIGIN" ] || echo "debian $(cat "$root/.deps/expat/DEBIAN_VERSION")" >"$root/.deps/expat/ORIGIN"
  fi
  fetch_source benchmark optional  # only the Windows benchmark program needs it
  # Debian's 2.5.0 lacks the fixes of later upstream releases: say so on every run.
  read -r origin have _ <"$root/.deps/expat/ORIGIN"
  if [ "$origin" = debian ]; then
    newest=$(apt-cache showsrc expat | sed -n 's/^Version: //p' | sort -rV | head -n 1)
    served=""
    [ -z "$newest" ] || [ "$have" = "$newest" ] || served="; the newest listed, $newest, is not served here"
    echo "setup: warning: the Windows builds use Debian's expat $have$served. What it lacks:" \
         "docs/security.md. For an upstream release, set PLYX_EXPAT_ARCHIVE to its expat-X.Y.Z.tar.gz" \
         "(with SHA256SUMS or a .sha256 beside it) and run setup again." >&2
  fi
fi
