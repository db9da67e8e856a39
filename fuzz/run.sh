#!/usr/bin/env bash
# Fuzzing at length: fuzz/run.sh SECONDS [TARGET...]
# Builds the targets with clang, then runs each for SECONDS on FUZZ_JOBS
# workers (libFuzzer's -fork; default: the cores, at most 8), starting from
# its checked-in seeds in fuzz/corpus/<target>. New inputs go to the scratch
# corpus $FUZZ_WORK/corpus/<target> (default FUZZ_WORK=build-fuzz/work), never
# into the checked-in one; crashes to $FUZZ_WORK/crashes/<target>-*. Prints
# per target the executions, the coverage (cov, ft) and the crashes found.
# Targets: boot fat dir partition pages pattern (default: all).
set -euo pipefail
source "$(dirname "$0")/common.sh"
[ $# -ge 1 ] || { sed -n '2,10p' "$0" | sed 's/^# \{0,1\}//'; exit 2; }
SECONDS_EACH="$1"; shift
[ $# -gt 0 ] && TARGETS=("$@")
JOBS="${FUZZ_JOBS:-$(( $(nproc) < 8 ? $(nproc) : 8 ))}"
WORK="${FUZZ_WORK:-$BUILD/work}"
build_fuzz
mkdir -p "$WORK/crashes" "$WORK/logs"
summary=()
for t in "${TARGETS[@]}"; do
  corpus="$WORK/corpus/$t"
  mkdir -p "$corpus"
  log="$WORK/logs/$t.log"
  echo "== $t: $SECONDS_EACH s on $JOBS workers (log $log)"
  # -fork keeps going after a crash (-ignore_crashes) so that one run finds
  # as many as it can; each is saved under crashes/.
  (cd "$WORK" && "$BUILD/bin/${t}_fuzz" -fork="$JOBS" -ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1 \
      -max_total_time="$SECONDS_EACH" -max_len="$(max_len "$t")" -timeout=20 -rss_limit_mb=4096 \
      -artifact_prefix="$WORK/crashes/$t-" "$corpus" "$FUZZ_DIR/corpus/$t" >"$log" 2>&1) || true
  # The fork driver's last status line: "#EXECS: cov: N ft: N corp: N exec/s N oom/timeout/crash: a/b/c ..."
  last="$(grep -E '^#[0-9]+: cov: ' "$log" | tail -1 || true)"
  execs="$(sed -E 's/^#([0-9]+):.*/\1/' <<<"$last")"
  cov="$(sed -E 's/.* cov: ([0-9]+).*/\1/' <<<"$last")"
  ft="$(sed -E 's/.* ft: ([0-9]+).*/\1/' <<<"$last")"
  failures="$(sed -E 's/.*oom\/timeout\/crash: ([0-9\/]+).*/\1/' <<<"$last")"
  crashes="$(ls "$WORK/crashes" | grep -c "^$t-" || true)"
  summary+=("$(printf '%-10s executions %12s  cov %6s  ft %7s  oom/timeout/crash %s  crash files %s' \
    "$t" "${execs:-?}" "${cov:-?}" "${ft:-?}" "${failures:-?}" "$crashes")")
done
echo
printf '%s\n' "${summary[@]}"
