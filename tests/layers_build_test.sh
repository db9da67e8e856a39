#!/usr/bin/env bash
# An include of a folder above the including one fails the build, not only
# the layer check of ctest: in a copy of the source tree, one include of
# tools/program.h is planted into a header of tree/, then into a source of
# format/, and that layer's library alone is built (the GUI and the tests
# off). The build must fail, naming the file the include was planted in.
#   layers_build_test.sh SOURCE_DIR [GENERATOR]
set -euo pipefail
source_dir="$1"
generator="${2:-Unix Makefiles}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

mkdir -p "$work/src/tests"
cp -r "$source_dir/CMakeLists.txt" "$source_dir/cmake" "$source_dir/src" "$source_dir/res" "$work/src/"
cp "$source_dir/tests/check_layers.sh" "$work/src/tests/"
cmake -S "$work/src" -B "$work/build" -G "$generator" -DCMAKE_BUILD_TYPE=Release \
  -DQUARNEL_GUI=OFF -DQUARNEL_TESTS=OFF >"$work/configure.log" 2>&1 \
  || { cat "$work/configure.log"; echo "FAIL: the copy does not configure"; exit 1; }

# The copy as it is passes the check: a failure below is the planted line's.
if ! cmake --build "$work/build" --target quarnel_layers >"$work/clean.log" 2>&1; then
  cat "$work/clean.log"; echo "FAIL: the unchanged copy fails the layer check"; exit 1
fi

fails=0
# plant FILE TARGET: FILE (under src/) gets the include after its first
# line; building TARGET must fail and name FILE; FILE is then put back.
plant() {
  local file="$1" target="$2" log="$work/$2.log"
  cp "$work/src/src/$file" "$work/saved"
  sed -i '1a #include "tools/program.h"' "$work/src/src/$file"
  if cmake --build "$work/build" --target "$target" >"$log" 2>&1; then
    echo "FAIL: $target built with an include of tools/program.h in src/$file"
    fails=1
  elif ! grep -q "src/$file:2: error: includes tools/program.h" "$log"; then
    cat "$log"
    echo "FAIL: building $target failed without naming src/$file"
    fails=1
  else
    echo "ok: building $target fails: $(grep -m1 "src/$file:2:" "$log")"
  fi
  cp "$work/saved" "$work/src/src/$file"
}
plant tree/fat.h quarnel_tree
plant format/crc32.cpp quarnel_format
exit "$fails"
