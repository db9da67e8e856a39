# Shared by run.sh, ci.sh and make-seeds.sh: the targets and the clang build.
FUZZ_DIR="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
ROOT="$(dirname "$FUZZ_DIR")"
BUILD="${FUZZ_BUILD:-$ROOT/build-fuzz}"
TARGETS=(boot fat dir partition pages pattern gpt gpt_entries exfat loop exfat_undelete)

build_fuzz() {
  CC=clang CXX=clang++ cmake -S "$ROOT" -B "$BUILD" -DQUARNEL_FUZZ=ON -DQUARNEL_GUI=OFF -DQUARNEL_TESTS=OFF >/dev/null
  cmake --build "$BUILD" -j"$(nproc)" --target "${TARGETS[@]/%/_fuzz}" fuzz_seeds >/dev/null
}

# The longest input each target takes (see the comment at the top of each).
max_len() {
  case "$1" in
    boot) echo $((1 + 64 * 512)) ;;
    fat) echo $((17 + 8192)) ;;
    dir) echo $((2 + 16 * 512)) ;;
    partition) echo 4096 ;;
    pages) echo $((1 + 128 * 512)) ;;
    pattern) echo 4096 ;;
    gpt) echo $((5 + 40 * 512)) ;;
    gpt_entries) echo $((14 + 128 * 9 + 8 * 5)) ;;
    exfat) echo $((8 + 24 * 512)) ;;
    loop) echo $((1 + 16 * 512)) ;;
    exfat_undelete) echo $((1 + 96 * 514)) ;;
  esac
}
