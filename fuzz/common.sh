# shellcheck shell=bash
# Shared by run.sh, ci.sh and make-seeds.sh: the targets and the clang build.
FUZZ_DIR="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
ROOT="$(dirname "$FUZZ_DIR")"
BUILD="${FUZZ_BUILD:-$ROOT/build-fuzz}"
TARGETS=()          # the parsers' targets, by name (bin/NAME_fuzz), once configured
declare -A SOURCE   # NAME -> its source file

# Configures the clang build, reads the targets it lists (every NAME_fuzz
# program of fuzz/CMakeLists.txt but tree_fuzz) and builds them.
configure_fuzz() {
  CC=clang CXX=clang++ cmake -S "$ROOT" -B "$BUILD" -DQUARNEL_FUZZ=ON -DQUARNEL_GUI=OFF -DQUARNEL_TESTS=OFF >/dev/null
  TARGETS=()
  local name source
  while read -r name source; do
    [ -n "$name" ] || continue
    TARGETS+=("$name")
    SOURCE[$name]="$source"
  done <"$BUILD/fuzz/targets.txt"
}

build_fuzz() {
  configure_fuzz
  cmake --build "$BUILD" -j"${FUZZ_BUILD_JOBS:-$(nproc)}" --target "${TARGETS[@]/%/_fuzz}" fuzz_seeds >/dev/null
}

# Keeps only the targets named (each must exist); none named keeps all.
select_targets() {
  [ $# -gt 0 ] || return 0
  local t
  for t in "$@"; do
    [ -n "${SOURCE[$t]:-}" ] || { echo "no fuzz target '$t' (targets: ${TARGETS[*]})" >&2; exit 2; }
  done
  TARGETS=("$@")
}

# The -max_len option of a target: the "// max_len: N" line of its source,
# nothing (libFuzzer's own choice) when it has none.
max_len_option() {
  local n
  n="$(sed -nE 's|^// max_len: ([0-9]+).*|\1|p' "${SOURCE[$1]}" | head -1)"
  [ -z "$n" ] || echo "-max_len=$n"
}
