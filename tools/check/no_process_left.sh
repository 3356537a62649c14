#!/usr/bin/env bash
# Fails when a process descending from ANCESTOR still runs, this script and
# its own listing aside: names each and ends it by its own id. Says which,
# as an "ok - " or "not ok - " line. The listing
# must show ANCESTOR itself, or it proves nothing. Sound only when ANCESTOR
# is a child subreaper (tools/check.sh is): orphans of its descendants are
# handed to it, so none can slip out of its tree.
# usage: no_process_left.sh ANCESTOR
set -euo pipefail
ancestor=$1
listing=$(mktemp)
trap 'rm -f "$listing"' EXIT
ps -e -o pid=,ppid=,stat=,args= >"$listing" &
lister=$!
wait "$lister"
awk -v a="$ancestor" '$1 == a { seen = 1 } END { exit !seen }' "$listing" ||
  { echo "no_process_left.sh: the process listing does not show $ancestor" >&2; exit 1; }
left=$(awk -v a="$ancestor" -v me=$$ -v lister="$lister" '
  { parent[$1] = $2; line[$1] = $0; state[$1] = $3 }
  END {
    for (p in parent) {
      if (p == me || p == lister || state[p] ~ /^Z/) continue
      for (q = parent[p]; q != "" && q != a && q > 1; q = parent[q]) {}
      if (q == a) print line[p]
    }
  }' "$listing")
if [ -z "$left" ]; then
  echo "ok - no process of the tests is left"
  exit 0
fi
echo "not ok - no process of the tests is left; these were still running (now ended):"
echo "$left"
awk '{ print $1 }' <<<"$left" | xargs -r kill 2>/dev/null || true
exit 1
