#!/usr/bin/env bash
# The fuzz check of the test run: fuzz/ci.sh [SECONDS]
# Builds the targets with clang and runs each for SECONDS (default 10) on a
# copy of its checked-in seeds. Exits non-zero when any target crashes or
# fails one of its checks; the input is left in build-fuzz/ci/.
set -euo pipefail
source "$(dirname "$0")/common.sh"
SECONDS_EACH="${1:-10}"
build_fuzz
WORK="$BUILD/ci"
rm -rf "$WORK"
failed=()
for t in "${TARGETS[@]}"; do
  mkdir -p "$WORK/$t"
  cp "$FUZZ_DIR/corpus/$t/"* "$WORK/$t/"
  if "$BUILD/bin/${t}_fuzz" -max_total_time="$SECONDS_EACH" -max_len="$(max_len "$t")" -timeout=20 \
      -artifact_prefix="$WORK/$t-" "$WORK/$t" >"$WORK/$t.log" 2>&1; then
    echo "fuzz $t: ok ($(grep -E '^Done [0-9]+ runs' "$WORK/$t.log" | sed -E 's/Done ([0-9]+) runs.*/\1/') runs)"
  else
    echo "fuzz $t: FAILED, see $WORK/$t.log"
    tail -30 "$WORK/$t.log"
    failed+=("$t")
  fi
done
[ ${#failed[@]} -eq 0 ]
