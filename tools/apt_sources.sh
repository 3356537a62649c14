# shellcheck shell=bash
# Sourced: what the machine's apt configuration says about the Debian
# archive, in either of apt's formats: deb822 stanzas in
# etc/apt/sources.list.d/*.sources (container images) and one-line entries
# in etc/apt/sources.list and sources.list.d/*.list (a Debian installed from
# its installer). PLYX_APT_ROOT (empty: /) points it at another tree, such as
# a test's fixture folder.

# Every enabled entry, one per type, address and suite:
# TYPE<tab>URI<tab>SUITE<tab>COMPONENTS<tab>SIGNED-BY (a key file, or empty).
apt_entries() {
  local dir="${PLYX_APT_ROOT:-}/etc/apt" f
  for f in "$dir/sources.list" "$dir"/sources.list.d/*.list; do
    [ -f "$f" ] || continue
    awk '
      { sub(/^[ \t]+/, ""); if ($0 ~ /^#/) next; sub(/[ \t]#.*$/, "") }
      $1 != "deb" && $1 != "deb-src" { next }
      {
        type = $1; i = 2; signed = ""
        if ($2 ~ /^\[/) {  # [ option=value ... ]
          for (; i <= NF; i++) {
            opt = $i; gsub(/[][]/, "", opt)
            if (opt ~ /^signed-by=/) signed = substr(opt, 11)
            if ($i ~ /\]$/) { i++; break }
          }
        }
        uri = $i; suite = $(i + 1); comps = ""
        for (k = i + 2; k <= NF; k++) comps = comps (comps == "" ? "" : " ") $k
        if (uri != "" && suite != "") print type "\t" uri "\t" suite "\t" comps "\t" signed
      }' "$f"
  done
  for f in "$dir"/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    awk '
      function flush(   t, u, s, nt, nu, ns, a, b, c) {
        if (tolower(f["enabled"]) != "no" && f["types"] != "") {
          nt = split(f["types"], a, " "); nu = split(f["uris"], b, " "); ns = split(f["suites"], c, " ")
          # An inline key (several lines) is not a file apt can be pointed at.
          if (f["signed-by"] ~ / /) f["signed-by"] = ""
          for (t = 1; t <= nt; t++) for (u = 1; u <= nu; u++) for (s = 1; s <= ns; s++)
            print a[t] "\t" b[u] "\t" c[s] "\t" f["components"] "\t" f["signed-by"]
        }
        delete f; key = ""
      }
      /^#/ { next }
      /^[ \t]*$/ { flush(); next }
      /^[ \t]/ { if (key != "") { v = $0; gsub(/^[ \t]+|[ \t]+$/, "", v); f[key] = f[key] " " v }; next }
      {
        key = tolower(substr($0, 1, index($0, ":") - 1)); v = substr($0, index($0, ":") + 1)
        gsub(/^[ \t]+|[ \t]+$/, "", v); f[key] = v
      }
      END { flush() }' "$f"
  done
}

# The Debian release the configuration is for (bookworm on Debian 12).
apt_codename() {
  sed -n 's/^VERSION_CODENAME=//p' "${PLYX_APT_ROOT:-}/etc/os-release" 2>/dev/null | tr -d '"' | head -n 1
}

# The entries of TYPE (deb or deb-src) that are Debian's archive for this
# release: its suite or one of its -updates, -security suites, with main.
debian_archive_entries() {
  local type=$1 codename
  codename=$(apt_codename)
  apt_entries | awk -F '\t' -v type="$type" -v rel="$codename" '
    $1 == type && ($3 == rel || index($3, rel "-") == 1) && (" " $4 " ") ~ / main / { print }'
}

no_debian_archive() {
  echo "no Debian archive for '$(apt_codename)' with component main in the apt configuration" \
       "(${PLYX_APT_ROOT:-}/etc/apt/sources.list, ${PLYX_APT_ROOT:-}/etc/apt/sources.list.d/*.list or *.sources);" \
       "add one, then run apt-get update" >&2
  return 1
}

# The address of the Debian archive the release's own suite comes from.
debian_archive_uri() {
  local codename uri
  codename=$(apt_codename)
  uri=$(debian_archive_entries deb | awk -F '\t' -v rel="$codename" '$3 == rel { print $2; exit }')
  [ -n "$uri" ] || no_debian_archive || return 1
  echo "$uri"
}

# The Debian archive's entries of TYPE (deb or deb-src) as one-line
# entries of another TYPE_OUT, the format every apt reads; with RELEASE
# (trixie, say), the same addresses for that release's suites instead of
# this one's, for a system tree of another release. Fails, with a message,
# when the configuration has none.
debian_archive_lines() {
  local type=$1 type_out=$2 release=${3:-} lines
  lines=$(debian_archive_entries "$type" | awk -F '\t' -v out="$type_out" -v rel="$(apt_codename)" -v to="$release" '
    to != "" { $3 = to substr($3, length(rel) + 1) }
    { print out ($5 != "" ? " [signed-by=" $5 "]" : "") " " $2 " " $3 " " $4 }')
  [ -n "$lines" ] || no_debian_archive || return 1
  echo "$lines"
}
