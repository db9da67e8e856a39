#!/usr/bin/env bash
# The fuzz check of the test run: fuzz/ci.sh [SECONDS]
# Builds the targets with clang and runs each for SECONDS (default 10) on a
# copy of its checked-in seeds, FUZZ_CI_JOBS targets at a time (default: 4,
# fewer on a smaller machine). Exits non-zero when any target crashes or
# fails one of its checks; the input is left in build-fuzz/ci/.
set -euo pipefail
source "$(dirname "$0")/common.sh"
SECONDS_EACH="${1:-10}"
JOBS="${FUZZ_CI_JOBS:-$(( $(nproc) < 4 ? $(nproc) : 4 ))}"
build_fuzz
WORK="$BUILD/ci"
rm -rf "$WORK"

check() {
  local t="$1"
  mkdir -p "$WORK/$t"
  [ ! -d "$FUZZ_DIR/corpus/$t" ] || cp -r "$FUZZ_DIR/corpus/$t/." "$WORK/$t/"
  # shellcheck disable=SC2046 # the option is one word or none
  if "$BUILD/bin/${t}_fuzz" -max_total_time="$SECONDS_EACH" $(max_len_option "$t") -timeout=20 \
      -artifact_prefix="$WORK/$t-" "$WORK/$t" >"$WORK/$t.log" 2>&1; then
    echo ok >"$WORK/$t.result"
  else
    echo failed >"$WORK/$t.result"
  fi
}

running=0
for t in "${TARGETS[@]}"; do
  check "$t" &
  running=$((running + 1))
  if [ "$running" -ge "$JOBS" ]; then
    wait -n || true
    running=$((running - 1))
  fi
done
wait

failed=()
for t in "${TARGETS[@]}"; do
  if [ "$(cat "$WORK/$t.result" 2>/dev/null)" = ok ]; then
    echo "fuzz $t: ok ($(sed -nE 's/^Done ([0-9]+) runs.*/\1/p' "$WORK/$t.log") runs)"
  else
    echo "fuzz $t: FAILED, see $WORK/$t.log"
    tail -30 "$WORK/$t.log"
    failed+=("$t")
  fi
done
[ ${#failed[@]} -eq 0 ]
