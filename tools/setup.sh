#!/usr/bin/env bash
# Installs everything the builds and tests need on Debian 12, and fetches
# Debian's Expat and Google Benchmark sources for the Windows builds into
# .deps/.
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
  clang clang-tidy clang-format libclang-rt-14-dev llvm
  googletest libbenchmark-dev valgrind
  libexpat1-dev zlib1g-dev
  libspng-dev libjpeg62-turbo-dev libgif-dev libtiff-dev libwebp-dev
  libsqlite3-dev libpixman-1-dev
  shared-mime-info desktop-file-utils
)
[ "$native_only" = 1 ] || packages+=(mingw-w64 wine wine64 wixl msitools lintian debootstrap)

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

srcs=/etc/apt/sources.list.d/debian-src.sources
if [ "$native_only" = 0 ] && [ ! -f "$srcs" ]; then
  sed 's/^Types: deb$/Types: deb-src/' /etc/apt/sources.list.d/debian.sources | $sudo tee "$srcs" >/dev/null
  need_update=1
fi
[ "$native_only" = 1 ] || { [ -d "$root/.deps/expat" ] && [ -d "$root/.deps/benchmark" ]; } || need_update=1

if [ "$need_update" = 1 ]; then
  $sudo apt-get update -q
fi
if [ ${#missing[@]} -gt 0 ]; then
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# Debian's sources for the Windows builds, into .deps/NAME with the version
# fetched in .deps/NAME/DEBIAN_VERSION: Expat, linked statically into the
# modules, and Google Benchmark, for the benchmark program under Wine. The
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
  fetch_source expat
  fetch_source benchmark optional  # only the Windows benchmark program needs it
  # An older Expat lacks security fixes: say so on every run.
  have=$(cat "$root/.deps/expat/DEBIAN_VERSION")
  newest=$(apt-cache showsrc expat | sed -n 's/^Version: //p' | sort -rV | head -n 1)
  if [ -n "$newest" ] && [ "$have" != "$newest" ]; then
    echo "setup: warning: the Windows builds use Debian's expat $have; the newest listed, $newest, is not served" \
         "here. What the older one lacks: docs/security.md. Remove .deps/expat to fetch again." >&2
  fi
fi
