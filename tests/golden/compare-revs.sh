#!/usr/bin/env bash
# Builds quarnel-cli of two git revisions and compares their dumps: for
# reviewing a change that must leave the output alone, without golden files.
#
#   tests/golden/compare-revs.sh [--keep DIR] BASE_REV [NEW_REV]
#
# NEW_REV defaults to HEAD. Each revision is checked out into a temporary
# worktree and only its quarnel-cli is built (GUI and tests off); both are
# run through this checkout's dump.sh over the same drive sets and images, so
# revisions older than the dump script compare too. Exit 0 when the dumps are
# equal, 1 when they differ (the first differing lines of each set shown).
# --keep DIR keeps the dumps in DIR/base and DIR/new.
#
# When the output is meant to change, write the expected files of the golden
# test anew from a build of the new code and commit them with the change:
#   tests/golden/check.sh build/bin/quarnel-cli --update
set -uo pipefail

keep=""
if [ "${1:-}" = --keep ]; then keep="${2:?--keep needs a folder}"; shift 2; fi
if [ $# -lt 1 ] || [ $# -gt 2 ]; then
  sed -n '5p' "$0" | sed 's/^# \{0,1\}//' >&2
  exit 2
fi
here="$(cd "$(dirname "$0")" && pwd)"
repo="$(git -C "$here" rev-parse --show-toplevel)" || exit 2
base_rev="$(git -C "$repo" rev-parse --verify "$1^{commit}")" || exit 2
new_rev="$(git -C "$repo" rev-parse --verify "${2:-HEAD}^{commit}")" || exit 2

work="$(mktemp -d)"
cleanup() {
  local wt
  for wt in "$work/base" "$work/new"; do
    [ -d "$wt" ] && git -C "$repo" worktree remove --force "$wt" >/dev/null 2>&1
  done
  rm -rf "$work"
}
trap cleanup EXIT

# build NAME REV: quarnel-cli of REV in $work/NAME/build/bin
build() {
  local name=$1 rev=$2
  echo "compare-revs: building $name $(git -C "$repo" log -1 --format='%h %s' "$rev")"
  git -C "$repo" worktree add --detach --quiet "$work/$name" "$rev" || return 1
  cmake -S "$work/$name" -B "$work/$name/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DQUARNEL_GUI=OFF -DQUARNEL_TESTS=OFF >"$work/$name.log" 2>&1 &&
    cmake --build "$work/$name/build" -j"$(nproc)" --target quarnel-cli >>"$work/$name.log" 2>&1 ||
    { tail -n 30 "$work/$name.log" >&2; echo "compare-revs: $name does not build" >&2; return 1; }
}
build base "$base_rev" || exit 2
build new "$new_rev" || exit 2

out="${keep:-$work/dumps}"
mkdir -p "$out"
for name in base new; do
  "$here/dump.sh" "$work/$name/build/bin/quarnel-cli" "$out/$name" || exit 2
done

status=0
for f in "$out/base"/*.txt; do
  set="$(basename "$f")"
  if ! cmp -s "$f" "$out/new/$set"; then
    status=1
    echo "compare-revs: $set differs"
    "$here/diff-dumps.sh" "$f" "$out/new/$set" "base/$set" "new/$set"
    echo
  fi
done
if [ $status -eq 0 ]; then
  echo "compare-revs: the dumps of ${base_rev:0:10} and ${new_rev:0:10} are equal"
else
  [ -n "$keep" ] && echo "compare-revs: the dumps are in $keep/base and $keep/new"
fi
exit $status
