#!/usr/bin/env bash
# Signs a Windows release built by "cmake --workflow --preset windows-packages":
# the modules the installers pack (build/windows-x64/windows-modules.txt lists
# them), plyx-thumbnail.exe and the installers' notify_shell.dll first, then
# the installers are made again around the signed files, then
# signed themselves, and build/packages/SHA256SUMS is written anew; the sums
# of the unsigned packages stay in SHA256SUMS.unsigned.
# usage: sign_release.sh [--timestamp URL] KEY.p12 PASSWORD_FILE
# The password stays in PASSWORD_FILE (tools/sign.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
if [ $# -lt 2 ]; then
  echo "usage: $0 [--timestamp URL] KEY.p12 PASSWORD_FILE" >&2
  exit 2
fi
key=$(realpath "${@: -2:1}") password=$(realpath "${@: -1}")
options=("${@:1:$#-2}")

x64=build/windows-x64
cache=$x64/CMakeCache.txt
[ -f "$cache" ] || { echo "sign_release.sh: no $x64: run cmake --workflow --preset windows-packages first" >&2; exit 1; }
# The build's own time, so that signing the same build with the same key
# gives the same files.
SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(sed -n 's/^PLYX_SOURCE_DATE_EPOCH:INTERNAL=//p' "$cache")}
export SOURCE_DATE_EPOCH

# Everything up to date first: the build after signing must make nothing but
# the installers (a module linked again would be unsigned).
cmake --build --preset windows-x64 --target plyx_checksums

# The modules of both processors as the installers take them: the i386 ones
# from the tree inside this build, not from the windows-x86 preset's.
[ -s "$x64/windows-modules.txt" ] || { echo "sign_release.sh: $x64 lists no modules (windows-modules.txt)" >&2; exit 1; }
mapfile -t binaries < <(sed "s|^|$x64/|" "$x64/windows-modules.txt")
binaries+=("$x64"/deliverables/plyx-thumbnail.exe "$x64"/installer/notify_shell.dll)
for f in "${binaries[@]}"; do
  [ -f "$f" ] || { echo "sign_release.sh: no $f to sign" >&2; exit 1; }
done
probe=$(mktemp -d)
trap 'rm -rf "$probe"' EXIT
if osslsigncode extract-signature -in "${binaries[0]}" -out "$probe/signature" >/dev/null 2>&1; then
  echo "sign_release.sh: ${binaries[0]} is signed already: build again (cmake --workflow --preset windows-packages) first" >&2
  exit 1
fi
# What a rebuild of this commit gives, for those who check the release by
# building it again.
cp build/packages/SHA256SUMS build/packages/SHA256SUMS.unsigned
bash tools/sign.sh "${options[@]}" "$key" "$password" "${binaries[@]}"

# The installers hold the files they install: made again, from the signed
# ones, by the build's own commands for them alone (a build of the target
# would run the i386 tree's build too, which may link its modules again).
installers=("$PWD"/build/packages/PLYX-Thumbnails-*-x64.msi "$PWD"/build/packages/PLYX-Thumbnails-*-x64-per-user.msi)
for msi in "${installers[@]}"; do
  command=$(ninja -C "$x64" -t commands "$msi" | tail -n 1)
  [ -n "$command" ] || { echo "sign_release.sh: the build makes no $msi" >&2; exit 1; }
  (eval "$command")
done
for f in "${binaries[@]}"; do
  rm -f "$probe/signature"
  osslsigncode extract-signature -in "$f" -out "$probe/signature" >/dev/null 2>&1 ||
    { echo "sign_release.sh: $f was built again after signing; nothing is signed for release" >&2; exit 1; }
done
bash tools/sign.sh "${options[@]}" "$key" "$password" "${installers[@]}"
cmake -D PLYX_PACKAGE_DIR=build/packages -P cmake/WriteChecksums.cmake
cat build/packages/SHA256SUMS
