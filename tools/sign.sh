#!/usr/bin/env bash
# Signs Windows files (modules, programs, installers) in place with
# Authenticode, by osslsigncode (2.5 or later).
# usage: sign.sh [--timestamp URL] KEY.p12 PASSWORD_FILE FILE...
# The password is read from PASSWORD_FILE (its first line), never taken on
# the command line, where ps would show it. Without --timestamp the
# signature carries the signing time SOURCE_DATE_EPOCH names (default: now)
# and stays valid only while the certificate is; with it, an RFC 3161 time
# stamp from URL keeps it valid after the certificate expires.
set -euo pipefail
timestamp=()
if [ "${1:-}" = --timestamp ]; then
  timestamp=(-ts "$2")
  shift 2
fi
if [ $# -lt 3 ]; then
  echo "usage: $0 [--timestamp URL] KEY.p12 PASSWORD_FILE FILE..." >&2
  exit 2
fi
key=$1 password=$2
shift 2
for f in "$key" "$password" "$@"; do
  [ -f "$f" ] || { echo "sign.sh: no file $f" >&2; exit 1; }
done
# A fixed signing time (when given) keeps the signed files the same from one
# signing to the next with the same key.
when=()
[ -n "${SOURCE_DATE_EPOCH:-}" ] && when=(-time "$SOURCE_DATE_EPOCH")

for file in "$@"; do
  signed="$file.signing"
  rm -f "$signed"
  if ! osslsigncode sign -pkcs12 "$key" -readpass "$password" -h sha256 -n "PLYX Thumbnails" \
         "${when[@]}" "${timestamp[@]}" -in "$file" -out "$signed" >"$signed.log" 2>&1; then
    cat "$signed.log" >&2
    rm -f "$signed" "$signed.log"
    echo "sign.sh: could not sign $file" >&2
    exit 1
  fi
  rm -f "$signed.log"
  mv "$signed" "$file"
  echo "signed $file"
done
