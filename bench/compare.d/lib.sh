# Helpers shared by bench/compare and its case files (bench/compare.d/*.sh).
# Sourced by bash; not run on its own.
#
#   group TITLE [--cold FILE]...
#       Starts a group of measurements: prints TITLE and the load average.
#       With --cold, FILE is dropped from the page cache before every run of
#       the group (posix_fadvise POSIX_FADV_DONTNEED, by dd iflag=nocache).
#   peer NAME [--stdout FILE] -- CMD...
#       Adds a peer to the group: what the group's measurements are compared
#       with. A group may have several.
#   measure NAME [--stdout FILE] -- CMD...
#       Runs CMD and every peer of the group in $ROUNDS interleaved rounds
#       (each round runs them all once, in an order that turns round by round)
#       and prints CMD's median time and peak memory, then for each peer its
#       median time and peak memory and the median of the per-round ratios
#       CMD / peer: below 1 CMD was faster. Afterwards MEASURED_SECS and
#       MEASURED_KB hold CMD's median time and peak memory, PEER_SECS,
#       PEER_KB and PEER_RATIO each peer's (in the order they were added).
#   check_peak NAME START_KB [RATIO_GOAL]
#       After a measure: prints its peak memory above START_KB (the
#       program's own at start) with PASS or FAIL against 64 MiB and, given
#       RATIO_GOAL, each peer's ratio with PASS or FAIL against it; adds a
#       row to the summary table.
#   summary TITLE
#       Prints the rows check_peak added since the last summary, as a table.
#   exfat_fill IMG DIR
#       Copies DIR's files and folders into the exFAT volume of IMG through
#       a loop device and mount.exfat-fuse (root, /dev/fuse and a free loop
#       device needed); 1, with nothing left mounted or attached, when that
#       cannot be done.
#
# Each command's standard output goes to a file of its own in $WORK (GNU
# grep stops at its first match when its output is /dev/null), unless
# --stdout names another; standard error goes to a file in $WORK, shown when
# the command fails. Peak memory is the largest "Maximum resident set size"
# /usr/bin/time -v gives over the rounds.
#
# Set by bench/compare: WORK (a scratch folder), ROUNDS, QUARNEL_CLI and
# BENCH_BIN (the Release builds).

: "${ROUNDS:=7}"

_group_cold=()
_peer_names=()
_peer_out=()
_peer_cmds=()   # each a NUL-joined command line

_loadavg() { cut -d' ' -f1-3 /proc/loadavg; }

group()
{
    local title=$1
    shift
    _group_cold=()
    _peer_names=()
    _peer_out=()
    _peer_cmds=()
    while [ $# -gt 0 ]; do
        case $1 in
        --cold) _group_cold+=("$2"); shift 2 ;;
        *) echo "group: unknown option $1" >&2; return 2 ;;
        esac
    done
    printf '\n== %s  (load average %s)\n' "$title" "$(_loadavg)"
}

# _parse NAME [--stdout FILE] -- CMD...: sets _name, _out, _cmd (array).
_parse()
{
    _name=$1
    shift
    _out=""
    while [ $# -gt 0 ] && [ "$1" != "--" ]; do
        case $1 in
        --stdout) _out=$2; shift 2 ;;
        *) echo "unknown option $1" >&2; return 2 ;;
        esac
    done
    [ "${1:-}" = "--" ] || { echo "$_name: want -- CMD..." >&2; return 2; }
    shift
    _cmd=("$@")
}

peer()
{
    _parse "$@" || return
    _peer_names+=("$_name")
    _peer_out+=("$_out")
    local joined
    joined=$(printf '%s\x1f' "${_cmd[@]}")
    _peer_cmds+=("$joined")
}

# _run_once INDEX OUT CMD...: one timed run; sets _secs and _kb.
_run_once()
{
    local index=$1 out=$2
    shift 2
    local f
    for f in "${_group_cold[@]}"; do dd if="$f" iflag=nocache count=0 status=none; done
    [ -n "$out" ] || out="$WORK/out.$index"
    local t0 t1
    t0=$EPOCHREALTIME
    if ! /usr/bin/time -v -o "$WORK/time.$index" "$@" >"$out" 2>"$WORK/err.$index"; then
        # grep and rg end with 1 when nothing matched: that is no failure here.
        if [ "$(sed -n 's/.*Exit status: //p' "$WORK/time.$index")" != 1 ]; then
            echo "failed: $*" >&2
            cat "$WORK/err.$index" >&2
            return 1
        fi
    fi
    t1=$EPOCHREALTIME
    _secs=$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.6f", b - a }')
    _kb=$(sed -n 's/.*Maximum resident set size (kbytes): //p' "$WORK/time.$index")
}

_median() { sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

measure()
{
    _parse "$@" || return
    local name=$_name out=$_out
    local cmd=("${_cmd[@]}")
    local n=$(( ${#_peer_names[@]} + 1 ))
    local -a times kbs
    local round i j
    for ((i = 0; i < n; i++)); do times[i]=""; kbs[i]=0; done
    for ((round = 0; round < ROUNDS; round++)); do
        for ((j = 0; j < n; j++)); do
            i=$(( (j + round) % n ))
            if [ "$i" -eq 0 ]; then
                _run_once 0 "$out" "${cmd[@]}" || return 1
            else
                local -a pc
                IFS=$'\x1f' read -r -a pc <<<"${_peer_cmds[i - 1]}"
                _run_once "$i" "${_peer_out[i - 1]}" "${pc[@]}" || return 1
            fi
            times[i]+="$_secs "
            [ "$_kb" -gt "${kbs[i]}" ] && kbs[i]=$_kb
        done
    done
    local mine=(${times[0]})
    MEASURED_SECS=$(printf '%s\n' "${mine[@]}" | _median)
    MEASURED_KB=${kbs[0]}
    PEER_SECS=()
    PEER_KB=()
    PEER_RATIO=()
    printf '  %-34s %8.3f s  peak %7.1f MB\n' "$name" "$MEASURED_SECS" \
        "$(awk -v k="${kbs[0]}" 'BEGIN { print k / 1024 }')"
    for ((i = 1; i < n; i++)); do
        local theirs=(${times[i]})
        local ratios=()
        for ((round = 0; round < ROUNDS; round++)); do
            ratios+=("$(awk -v a="${mine[round]}" -v b="${theirs[round]}" 'BEGIN { printf "%.4f", a / b }')")
        done
        local sorted
        sorted=$(printf '%s\n' "${ratios[@]}" | sort -g | tr '\n' ' ')
        PEER_SECS+=("$(printf '%s\n' "${theirs[@]}" | _median)")
        PEER_KB+=("${kbs[i]}")
        PEER_RATIO+=("$(printf '%s\n' "${ratios[@]}" | _median)")
        printf '    vs %-31s %8.3f s  peak %7.1f MB  ratio %5.2f  (rounds: %s)\n' "${_peer_names[i - 1]}" \
            "$(printf '%s\n' "${theirs[@]}" | _median)" "$(awk -v k="${kbs[i]}" 'BEGIN { print k / 1024 }')" \
            "$(printf '%s\n' "${ratios[@]}" | _median)" "$sorted"
    done
    printf '    (load average after: %s)\n' "$(_loadavg)"
}

_summary_rows=()

check_peak()
{
    local name=$1 start_kb=$2 goal=${3:-}
    local above verdict row
    above=$(( MEASURED_KB - start_kb ))
    verdict=$(awk -v a="$above" 'BEGIN { print (a <= 64 * 1024) ? "PASS" : "FAIL" }')
    printf '    peak above start: %7.1f MB (start %.1f MB, limit 64 MB)  %s\n' \
        "$(awk -v k="$above" 'BEGIN { print k / 1024 }')" "$(awk -v k="$start_kb" 'BEGIN { print k / 1024 }')" "$verdict"
    row=$(printf '%-34s %9.3f %9.1f %9.1f  %s' "$name" "$MEASURED_SECS" \
        "$(awk -v k="$MEASURED_KB" 'BEGIN { print k / 1024 }')" "$(awk -v k="$above" 'BEGIN { print k / 1024 }')" "$verdict")
    local i
    for ((i = 0; i < ${#_peer_names[@]}; i++)); do
        local rv=""
        if [ -n "$goal" ]; then
            rv=$(awk -v r="${PEER_RATIO[i]}" -v g="$goal" 'BEGIN { print (r <= g) ? "PASS" : "FAIL" }')
            printf '    time against %s: %.2fx (goal at most %sx)  %s\n' "${_peer_names[i]}" "${PEER_RATIO[i]}" "$goal" "$rv"
        fi
        row+=$(printf '   %s %.3f s %.1f MB, ratio %.2f%s' "${_peer_names[i]}" "${PEER_SECS[i]}" \
            "$(awk -v k="${PEER_KB[i]}" 'BEGIN { print k / 1024 }')" "${PEER_RATIO[i]}" "${rv:+ (goal ${goal}x $rv)}")
    done
    _summary_rows+=("$row")
}

summary()
{
    printf '\n== %s  (load average %s)\n' "$1" "$(_loadavg)"
    printf '  %-34s %9s %9s %9s  %s\n' command "time s" "peak MB" "+start MB" "64 MiB   peers"
    local row
    for row in "${_summary_rows[@]}"; do printf '  %s\n' "$row"; done
    _summary_rows=()
}

exfat_fill()
{
    local img=$1 src=$2
    if [ "$(id -u)" != 0 ] || [ ! -c /dev/fuse ] || ! command -v losetup >/dev/null ||
        ! command -v mount.exfat-fuse >/dev/null; then
        echo "exfat_fill: needs root, /dev/fuse, losetup and mount.exfat-fuse" >&2
        return 1
    fi
    local mnt loop status=1
    mnt=$(mktemp -d "$WORK/mnt.XXXXXX")
    if ! loop=$(losetup -f --show "$img" 2>&1); then
        echo "exfat_fill: no loop device for $img: $loop" >&2
        rmdir "$mnt"
        return 1
    fi
    if mount.exfat-fuse "$loop" "$mnt" >"$WORK/exfat_fill.err" 2>&1; then
        cp -r "$src"/. "$mnt"/ && status=0
        umount "$mnt" || { status=1; umount -l "$mnt"; }
    else
        echo "exfat_fill: mount.exfat-fuse $loop failed: $(tail -1 "$WORK/exfat_fill.err")" >&2
    fi
    losetup -d "$loop"
    rmdir "$mnt"
    return $status
}
