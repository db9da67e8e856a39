#!/usr/bin/env bash
# The core's folders form a chain: a file may include its own folder and the
# folders below it, never one above. item (DiskItem, the record the port's
# tree items carry and every transfer takes) sits under ui and disk; disk
# sits on ui (disk access shows its messages through the port).
#   check_layers.sh [SRC [FOLDER...]]
# checks the FOLDERs of SRC (default: every folder of the chain), prints
# every include that breaks the chain and fails when any does. The build
# runs it on each folder whose files changed (cmake/layers.cmake); ctest on
# them all.
set -euo pipefail
src="${1:-$(dirname "$0")/../src}"
declare -A level=([format]=0 [bios]=0 [item]=1 [ui]=2 [disk]=3 [volume]=4 [tree]=5 [pages]=6
                  [tools]=7 [imaging]=8 [cli]=9 [app]=9 [paint]=9)
shift || true
folders=("$@")
[ ${#folders[@]} -gt 0 ] || folders=("${!level[@]}")
bad=0
for dir in "${folders[@]}"; do
  if [ -z "${level[$dir]+x}" ]; then
    echo "check_layers.sh: $dir is no folder of the chain" >&2
    exit 2
  fi
  [ -d "$src/$dir" ] || continue
  while IFS=: read -r file line target; do
    folder="${target%%/*}"
    [ -n "${level[$folder]+x}" ] || continue
    if [ "${level[$folder]}" -gt "${level[$dir]}" ]; then
      echo "$file:$line: error: includes $target, from $folder/, a layer above $dir/"
      bad=1
    fi
  done < <(grep -rnoE '^#include "[a-z_]+/[^"]+"' "$src/$dir" | sed -E 's/:#include "/:/; s/"$//')
done
if [ "$bad" -eq 0 ]; then echo "layers: every include ${*:+of $* }points down the chain"; fi
exit "$bad"
