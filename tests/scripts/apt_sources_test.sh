#!/usr/bin/env bash
# tools/apt_sources.sh over the fixture systems in tests/scripts/apt/: deb822 files
# (container images), a one-line sources.list (a Debian installed from its
# installer) and one with no Debian archive at all. Each gives the archive's
# address (debian_mirror, for the system trees) and the deb-src entries
# setup.sh writes, or fails with a message.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../../testbeds/debian/system_trees.sh"
failed=0
. "$here/expect.sh"

export PLYX_APT_ROOT="$here/apt/deb822"
expect "deb822: the archive" "http://archive.invalid/debian" "$(debian_mirror)"
expect "deb822: source entries, enabled stanzas only, not the vendor's" \
"deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] http://archive.invalid/debian bookworm main
deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] http://archive.invalid/debian bookworm-updates main
deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] http://security.invalid/debian-security bookworm-security main" \
  "$(debian_archive_lines deb deb-src)"
expect "deb822: the same archive for another release's suites" \
"deb [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] http://archive.invalid/debian trixie main
deb [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] http://archive.invalid/debian trixie-updates main
deb [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] http://security.invalid/debian-security trixie-security main" \
  "$(debian_archive_lines deb deb trixie)"

export PLYX_APT_ROOT="$here/apt/one-line"
expect "one-line: the archive" "http://archive.invalid/debian/" "$(debian_mirror)"
expect "one-line: source entries, options and comments dropped, not the vendor's" \
"deb-src http://archive.invalid/debian/ bookworm main non-free-firmware
deb-src http://security.invalid/debian-security bookworm-security main non-free-firmware
deb-src http://archive.invalid/debian/ bookworm-updates main non-free-firmware" \
  "$(debian_archive_lines deb deb-src)"
expect "one-line: no source entries yet" "" "$(debian_archive_entries deb-src)"

export PLYX_APT_ROOT="$here/apt/none"
message=$(debian_mirror 2>&1 >/dev/null)
status=$?
expect "none: debian_mirror fails" 1 "$status"
expect "none: and says why" 1 "$(grep -c 'no Debian archive' <<<"$message")"
debian_archive_lines deb deb-src >/dev/null 2>&1
expect "none: no source entries to write" 1 "$?"

exit "$failed"
