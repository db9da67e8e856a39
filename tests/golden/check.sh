#!/usr/bin/env bash
# Compares what quarnel-cli prints now with the output pinned in
# tests/golden/expected/: dump.sh is run into a temporary folder and each
# set's dump must equal its expected file byte for byte. ctest runs it as
# the test "golden_cli".
#
#   tests/golden/check.sh QUARNEL_CLI            compare; exit 1 on a difference
#   tests/golden/check.sh QUARNEL_CLI --update   write the expected files anew,
#                                                for an intended change of output
#
# e.g. after a build:  tests/golden/check.sh build/bin/quarnel-cli --update
# and review the change with "git diff --stat tests/golden/expected" and
# check.sh against the old build, or with compare-revs.sh.
#
# An expected file is SET.txt, or SET.txt.gz when the dump is 1 MiB or more
# (the large FAT pages); the .gitattributes beside them lets "git diff" show
# the text of a .gz once "git config diff.gzip.textconv 'gzip -dc'" is set.
set -uo pipefail
export LC_ALL=C

if [ $# -lt 1 ] || [ $# -gt 2 ] || { [ $# -eq 2 ] && [ "$2" != --update ]; }; then
  sed -n '7,9p' "$0" | sed 's/^# \{0,1\}//' >&2
  exit 2
fi
cli="$1"
update="${2:-}"
here="$(cd "$(dirname "$0")" && pwd)"
expected="$here/expected"
plain_limit=$((1024 * 1024))

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
start=$SECONDS
"$here/dump.sh" "$cli" "$work/dump" || { echo "check.sh: dump.sh failed" >&2; exit 1; }

if [ -n "$update" ]; then
  mkdir -p "$expected"
  rm -f "$expected"/*.txt "$expected"/*.txt.gz
  for f in "$work/dump"/*.txt; do
    name="$(basename "$f")"
    if [ "$(stat -c %s "$f")" -ge "$plain_limit" ]; then
      gzip -9 -n -c "$f" >"$expected/$name.gz"
    else
      cp "$f" "$expected/$name"
    fi
  done
  echo "check.sh: wrote $(ls "$expected" | grep -c '\.txt') expected files into $expected"
  exit 0
fi

# the expected text of SET, or nothing when it has no expected file
expected_text() {
  if [ -e "$expected/$1.txt" ]; then cat "$expected/$1.txt"
  elif [ -e "$expected/$1.txt.gz" ]; then gzip -dc "$expected/$1.txt.gz"
  else return 1; fi
}

status=0
for f in "$work/dump"/*.txt; do
  set="$(basename "$f" .txt)"
  if ! expected_text "$set" >"$work/expected.txt"; then
    echo "check.sh: $set: no expected file (tests/golden/expected/$set.txt[.gz]); run check.sh with --update"
    status=1
    continue
  fi
  if ! cmp -s "$work/expected.txt" "$f"; then
    echo "check.sh: $set: the output differs from tests/golden/expected"
    "$here/diff-dumps.sh" "$work/expected.txt" "$f" "expected/$set" "now/$set"
    echo
    status=1
  fi
done
for e in "$expected"/*.txt "$expected"/*.txt.gz; do
  [ -e "$e" ] || continue
  set="$(basename "${e%.gz}" .txt)"
  [ -e "$work/dump/$set.txt" ] || { echo "check.sh: $set: expected, but the dump has no such set"; status=1; }
done
if [ $status -eq 0 ]; then
  echo "check.sh: the output equals tests/golden/expected ($((SECONDS - start)) s)"
else
  echo "check.sh: if the change is intended, run: tests/golden/check.sh $cli --update"
fi
exit $status
