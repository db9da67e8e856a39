#!/usr/bin/env bash
# Compares two dumps of one set (files written by dump.sh) and, when they
# differ, says which commands print otherwise and shows the first lines of
# the difference. Used by check.sh and compare-revs.sh.
#
#   tests/golden/diff-dumps.sh OLD NEW OLD-LABEL NEW-LABEL
#
# Exit 0 when the files are equal, 1 when they differ.
set -uo pipefail
export LC_ALL=C
old=$1 new=$2 old_label=$3 new_label=$4

cmp -s "$old" "$new" && exit 0

# The commands (their "### " lines) whose records differ, in the order of the
# old dump; a command found in one dump only is named too.
awk -v old_label="$old_label" -v new_label="$new_label" '
  # a command is its "### " line and the lines up to the next; one that runs
  # twice is told apart by its count
  function start(key) { k = key; order[f, ++n[f]] = k; present[f, k] = 1; lines[f, k] = 0 }
  function same(key,   j) {
    if (lines[1, key] != lines[2, key]) return 0
    for (j = 1; j <= lines[1, key]; j++) if (line[1, key, j] != line[2, key, j]) return 0
    return 1
  }
  function label(key) { return (key in name) ? name[key] : key }
  FNR == 1 { f++; start("(the lines before the first command)") }
  /^### / { start($0 " " (++seen[f, $0])); name[k] = $0; next }
  { line[f, k, ++lines[f, k]] = $0 }
  END {
    for (i = 1; i <= n[1]; i++) {
      k = order[1, i]
      if (!((2, k) in present)) only_old[++no] = k
      else if (!same(k)) changed[++nc] = k
    }
    for (i = 1; i <= n[2]; i++) if (!((1, order[2, i]) in present)) only_new[++nn] = order[2, i]
    printf "  %d commands print otherwise", nc
    if (no) printf ", %d only in %s", no, old_label
    if (nn) printf ", %d only in %s", nn, new_label
    print ":"
    for (i = 1; i <= nc && i <= 15; i++) print "    " label(changed[i])
    if (nc > 15) print "    ..."
    for (i = 1; i <= no && i <= 5; i++) print "    only in " old_label ": " label(only_old[i])
    for (i = 1; i <= nn && i <= 5; i++) print "    only in " new_label ": " label(only_new[i])
  }' "$old" "$new"
echo "  the first differing lines:"
diff -u --label "$old_label" --label "$new_label" "$old" "$new" | head -n 60
exit 1
