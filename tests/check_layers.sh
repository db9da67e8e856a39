#!/usr/bin/env bash
# The core's folders form a chain: a file may include its own folder and the
# folders below it, never one above. ui and disk are the one base level
# (the port carries DiskItem pointers; disk access shows messages through
# the port). Prints every include that breaks the chain; fails when any does.
set -euo pipefail
src="${1:-$(dirname "$0")/../src}"
declare -A level=([format]=0 [bios]=0 [ui]=1 [disk]=1 [volume]=2 [tree]=3 [pages]=4 [tools]=5
                  [imaging]=6 [cli]=7 [app]=7 [paint]=7)
bad=0
for dir in "${!level[@]}"; do
  [ -d "$src/$dir" ] || continue
  while IFS=: read -r file line target; do
    folder="${target%%/*}"
    [ -n "${level[$folder]+x}" ] || continue
    if [ "${level[$folder]}" -gt "${level[$dir]}" ]; then
      echo "$file:$line includes $target, a folder above $dir"
      bad=1
    fi
  done < <(grep -rnoE '^#include "[a-z_]+/[^"]+"' "$src/$dir" | sed -E 's/:#include "/:/; s/"$//')
done
if [ "$bad" -eq 0 ]; then echo "layers: every include points down the chain"; fi
exit "$bad"
