#!/usr/bin/env bash
# The team's fuzz run: fuzz/run.sh [-n EXECUTIONS] [-j WORKERS] [-t SECONDS] [TARGET...]
# Builds the targets with clang, then runs each target (default: all) on
# WORKERS processes at once until together they have made EXECUTIONS runs
# (default 10000000, i.e. EXECUTIONS/WORKERS each), or for SECONDS when -t
# is given (then -n only if given too). Prints a table: target, executions,
# wall time, exec/s (all workers, and per worker), the coverage of the whole
# corpus before and after (edges "cov" and libFuzzer's features "ft"), its
# inputs before and after, and the crashes (crash, timeout, out-of-memory and
# leak files). After a target's run its corpus is merged down to the inputs
# that keep its coverage (libFuzzer's -merge=1; FUZZ_MERGE=0 keeps them all).
#   -j   workers (default: the cores, at most 6); FUZZ_JOBS sets it too
#   FUZZ_CACHE   corpora, crashes and logs, kept from run to run (default
#                ${XDG_CACHE_HOME:-~/.cache}/quarnel-fuzz): corpus/<target>
#                grows there, never in the checked-in fuzz/corpus/<target>,
#                which every worker reads as its seeds; crashes/<target>-*,
#                logs/<target>/, summary.txt (the last table)
#   FUZZ_FLAGS   further libFuzzer options for every worker (e.g. -entropic=0)
# A worker that stops on a crash, a timeout or out of memory is started again
# for the runs it still owes (at most 3 times each); the file is kept under
# crashes/. Reproduce one with: build-fuzz/bin/<target>_fuzz FILE
# The old form "fuzz/run.sh SECONDS [TARGET...]" is -t SECONDS.
set -euo pipefail
source "$(dirname "$0")/common.sh"
usage() { sed -n '2,/^set -/{/^#/p}' "$0" | sed 's/^# \{0,1\}//'; exit 2; }

EXECS=""
SECONDS_CAP=0
JOBS="${FUZZ_JOBS:-$(( $(nproc) < 6 ? $(nproc) : 6 ))}"
if [ $# -gt 0 ] && [[ "$1" =~ ^[0-9]+$ ]]; then SECONDS_CAP="$1"; shift; fi
while [ $# -gt 0 ]; do
  case "$1" in
    -n) EXECS="$2"; shift 2 ;;
    -j) JOBS="$2"; shift 2 ;;
    -t) SECONDS_CAP="$2"; shift 2 ;;
    -h|--help) usage ;;
    -*) usage ;;
    *) break ;;
  esac
done
[ -n "$EXECS" ] || { [ "$SECONDS_CAP" -gt 0 ] && EXECS=0 || EXECS=10000000; }
[[ "$EXECS" =~ ^[0-9]+$ && "$JOBS" =~ ^[1-9][0-9]*$ && "$SECONDS_CAP" =~ ^[0-9]+$ ]] || usage
CACHE="${FUZZ_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/quarnel-fuzz}"
read -r -a EXTRA <<<"${FUZZ_FLAGS:-}"
MAX_RESTARTS=3

FUZZ_BUILD_JOBS="${FUZZ_BUILD_JOBS:-$JOBS}" build_fuzz
select_targets "$@"
mkdir -p "$CACHE/crashes"

# The coverage of a corpus: cov and ft of libFuzzer's INITED line after it
# has run every input once.
corpus_coverage() {
  local t="$1" out
  # shellcheck disable=SC2046
  out="$("$BUILD/bin/${t}_fuzz" -runs=0 $(max_len_option "$t") -timeout=20 "${EXTRA[@]}" \
      "$CACHE/corpus/$t" "${SEEDS[@]}" 2>&1 | grep -E '^#[0-9]+[[:space:]]+INITED' | tail -1 || true)"
  echo "$(sed -nE 's/.* cov: ([0-9]+).*/\1/p' <<<"$out") $(sed -nE 's/.* ft: ([0-9]+).*/\1/p' <<<"$out")"
}

# One worker: -runs up to its share, started again after a crash for the rest.
worker() {
  local t="$1" w="$2" share="$3" deadline="$4" round=0 ran rc
  local left="$share"
  local -a limit
  while :; do
    limit=()
    if [ "$share" -gt 0 ]; then limit+=(-runs="$left"); fi
    if [ "$deadline" -gt 0 ]; then
      local now; now="$(date +%s)"
      [ "$now" -lt "$deadline" ] || break
      limit+=(-max_total_time=$((deadline - now)))
    fi
    local log="$LOGS/worker$w.$round.log"
    rc=0
    # shellcheck disable=SC2046
    "$BUILD/bin/${t}_fuzz" "${limit[@]}" $(max_len_option "$t") -timeout=20 -print_final_stats=1 \
        -artifact_prefix="$CACHE/crashes/$t-" "${EXTRA[@]}" "$CACHE/corpus/$t" "${SEEDS[@]}" \
        >"$log" 2>&1 || rc=$?
    ran="$(sed -nE 's/^stat::number_of_executed_units: *([0-9]+).*/\1/p' "$log" | tail -1)"
    echo "${ran:-0}" >>"$LOGS/worker$w.runs"
    left=$((left - ${ran:-0}))
    [ "$rc" -ne 0 ] || break
    round=$((round + 1))
    [ "$round" -le "$MAX_RESTARTS" ] || break
    if [ "$share" -gt 0 ] && [ "$left" -le 0 ]; then break; fi
  done
}

summary=()
crash_files=()
line() { printf '%-10s %13s %8s %9s %8s %15s %17s %13s %7s\n' "$@"; }
header="$(line target executions seconds 'exec/s' '/worker' 'cov before>after' 'ft before>after' 'inputs' crashes)"

# Merges a target's corpus down to the inputs that keep its coverage.
merge_corpus() {
  local t="$1" merged="$CACHE/corpus/$1.merging"
  rm -rf "$merged"
  mkdir -p "$merged"
  # shellcheck disable=SC2046
  if "$BUILD/bin/${t}_fuzz" -merge=1 $(max_len_option "$t") -timeout=20 "${EXTRA[@]}" \
      "$merged" "$CACHE/corpus/$t" >"$LOGS/merge.log" 2>&1; then
    rm -rf "$CACHE/corpus/$t"
    mv "$merged" "$CACHE/corpus/$t"
  else
    rm -rf "$merged"
    echo "$t: the merge failed (see $LOGS/merge.log); the corpus is kept whole"
  fi
}
for t in "${TARGETS[@]}"; do
  SEEDS=()
  [ ! -d "$FUZZ_DIR/corpus/$t" ] || SEEDS=("$FUZZ_DIR/corpus/$t")
  LOGS="$CACHE/logs/$t"
  rm -rf "$LOGS"
  mkdir -p "$LOGS" "$CACHE/corpus/$t"
  share=$(( (EXECS + JOBS - 1) / JOBS ))
  echo "== $t: $( [ "$EXECS" -gt 0 ] && echo "$EXECS executions" || echo "$SECONDS_CAP s") on $JOBS workers (logs $LOGS)"
  read -r cov0 ft0 <<<"$(corpus_coverage "$t")"
  inputs0="$(find "$CACHE/corpus/$t" -type f | wc -l)"
  crashes0="$(find "$CACHE/crashes" -name "$t-*" -type f | sort)"
  deadline=0
  [ "$SECONDS_CAP" -eq 0 ] || deadline=$(( $(date +%s) + SECONDS_CAP ))
  start="$(date +%s.%N)"
  for w in $(seq 1 "$JOBS"); do worker "$t" "$w" "$share" "$deadline" & done
  wait
  seconds="$(echo "$(date +%s.%N) - $start" | bc)"
  execs="$(cat "$LOGS"/worker*.runs 2>/dev/null | paste -sd+ | bc)"
  [ "${FUZZ_MERGE:-1}" = 0 ] || merge_corpus "$t"
  read -r cov1 ft1 <<<"$(corpus_coverage "$t")"
  inputs1="$(find "$CACHE/corpus/$t" -type f | wc -l)"
  new_crashes="$(comm -13 <(echo "$crashes0") <(find "$CACHE/crashes" -name "$t-*" -type f | sort) | sed '/^$/d')"
  ncrashes="$(sed '/^$/d' <<<"$new_crashes" | wc -l)"
  [ -z "$new_crashes" ] || crash_files+=("$new_crashes")
  rate="$(echo "$execs / $seconds" | bc)"
  row="$(line "$t" "$execs" "$(printf '%.0f' "$seconds")" "$rate" "$((rate / JOBS))" \
    "${cov0:-?}>${cov1:-?}" "${ft0:-?}>${ft1:-?}" "$inputs0>$inputs1" "$ncrashes")"
  summary+=("$row")
  echo "$header"
  echo "$row"
done

echo
{
  echo "fuzz run $(date -u '+%Y-%m-%d %H:%M UTC'), $JOBS workers a target"
  echo "$header"
  printf '%s\n' "${summary[@]}"
  if [ ${#crash_files[@]} -gt 0 ]; then
    echo "crash files:"
    printf '%s\n' "${crash_files[@]}"
  fi
} | tee "$CACHE/summary.txt"
[ ${#crash_files[@]} -eq 0 ]
