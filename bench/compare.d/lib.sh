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
#       CMD / peer: below 1 CMD was faster.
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
    printf '  %-34s %8.3f s  peak %7.1f MB\n' "$name" "$(printf '%s\n' "${mine[@]}" | _median)" \
        "$(awk -v k="${kbs[0]}" 'BEGIN { print k / 1024 }')"
    for ((i = 1; i < n; i++)); do
        local theirs=(${times[i]})
        local ratios=()
        for ((round = 0; round < ROUNDS; round++)); do
            ratios+=("$(awk -v a="${mine[round]}" -v b="${theirs[round]}" 'BEGIN { printf "%.4f", a / b }')")
        done
        local sorted
        sorted=$(printf '%s\n' "${ratios[@]}" | sort -g | tr '\n' ' ')
        printf '    vs %-31s %8.3f s  peak %7.1f MB  ratio %5.2f  (rounds: %s)\n' "${_peer_names[i - 1]}" \
            "$(printf '%s\n' "${theirs[@]}" | _median)" "$(awk -v k="${kbs[i]}" 'BEGIN { print k / 1024 }')" \
            "$(printf '%s\n' "${ratios[@]}" | _median)" "$sorted"
    done
    printf '    (load average after: %s)\n' "$(_loadavg)"
}
