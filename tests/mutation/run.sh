#!/usr/bin/env bash
# Mutation check: does the test suite catch plausible faults in the core?
#
# Each tests/mutation/patches/NN-name.patch plants one small fault (its first
# line says which). For each patch this script applies it to a scratch copy
# of the committed tree (a `git worktree` at HEAD, reused from patch to
# patch and reverted between them; the caller's working tree is never
# touched), builds incrementally, runs ctest and records:
#   killed           some test failed (the first few are named)
#   survived         every test passed: the suite misses this fault
#   build failed     the mutated tree does not build
#   does not apply   the patch no longer applies to HEAD (not counted)
# The unmutated tree is built and tested first; a test that already fails
# there kills no mutation. At the end a table and the counts are printed
# (and written to --report FILE). The exit status is 0 whatever survived;
# it is non-zero only when the check itself cannot run.
#
# Usage: tests/mutation/run.sh [OPTIONS] [PATCH...]
#   PATCH               patch files, or names/number prefixes of files in
#                       tests/mutation/patches (default: all of them)
#   --gui               build with -DQUARNEL_GUI=ON and run the Qt tests too
#   --filter REGEX      run only the tests ctest -R REGEX selects
#   --report FILE       also write the summary to FILE
#   --jobs N            build and ctest parallelism (default 6)
#   --test-timeout S    ctest --timeout per test (default 120)
#   --patch-timeout S   limit on one patch's build, and on its ctest run
#                       (default 900); a suite that runs past it counts as
#                       killed by timeout
#   --scratch DIR       keep the scratch worktree (and its build) in DIR and
#                       reuse it on later runs, so that they build
#                       incrementally (git worktree remove --force DIR
#                       drops it); by default a temporary one is made and
#                       removed at the end
#   --build-type T      CMAKE_BUILD_TYPE of the scratch build (default
#                       RelWithDebInfo)
#
# Example: tests/mutation/run.sh --scratch /tmp/quarnel-mutation --report mutation.txt 03 17-tree-fat16-high-word.patch
set -euo pipefail

die() { echo "run.sh: $*" >&2; exit 2; }

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
repo=$(git -C "$here" rev-parse --show-toplevel) || die "not inside a git repository"
patch_dir="$here/patches"

gui=OFF
filter=""
report=""
jobs=6
test_timeout=120
patch_timeout=900
scratch=""
build_type=RelWithDebInfo
patches=()
while [ $# -gt 0 ]; do
    case "$1" in
    --gui) gui=ON ;;
    --filter) [ $# -ge 2 ] || die "--filter wants a regular expression"; filter=$2; shift ;;
    --report) [ $# -ge 2 ] || die "--report wants a file"; report=$2; shift ;;
    --jobs) [ $# -ge 2 ] || die "--jobs wants a number"; jobs=$2; shift ;;
    --test-timeout) [ $# -ge 2 ] || die "--test-timeout wants seconds"; test_timeout=$2; shift ;;
    --patch-timeout) [ $# -ge 2 ] || die "--patch-timeout wants seconds"; patch_timeout=$2; shift ;;
    --scratch) [ $# -ge 2 ] || die "--scratch wants a directory"; scratch=$2; shift ;;
    --build-type) [ $# -ge 2 ] || die "--build-type wants a type"; build_type=$2; shift ;;
    -h|--help) sed -n '2,/^set -euo/p' "${BASH_SOURCE[0]}" | sed '$d; s/^# \{0,1\}//'; exit 0 ;;
    --*) die "unknown option $1" ;;
    *) patches+=("$1") ;;
    esac
    shift
done
for n in "$jobs" "$test_timeout" "$patch_timeout"; do
    [[ "$n" =~ ^[1-9][0-9]*$ ]] || die "not a positive number: $n"
done

# The patches, as absolute paths, in the order given (all, sorted, by default).
resolved=()
if [ ${#patches[@]} -eq 0 ]; then
    shopt -s nullglob
    resolved=("$patch_dir"/*.patch)
    shopt -u nullglob
    [ ${#resolved[@]} -gt 0 ] || die "no patches in $patch_dir"
else
    for p in "${patches[@]}"; do
        if [ -f "$p" ]; then
            resolved+=("$(cd "$(dirname "$p")" && pwd)/$(basename "$p")")
        elif [ -f "$patch_dir/$p" ]; then
            resolved+=("$patch_dir/$p")
        else
            shopt -s nullglob
            matches=("$patch_dir/$p"*.patch)
            shopt -u nullglob
            [ ${#matches[@]} -eq 1 ] || die "no single patch matches $p"
            resolved+=("${matches[0]}")
        fi
    done
fi
if [ -n "$report" ]; then
    : >"$report" || die "cannot write $report"
    report=$(cd "$(dirname "$report")" && pwd)/$(basename "$report")
fi

head_sha=$(git -C "$repo" rev-parse HEAD)

# ---- the scratch worktree ------------------------------------------------

temp_work=""
running=""  # the pid of the limited command running now
cleanup() {
    if [ -n "$temp_work" ]; then
        git -C "$repo" worktree remove --force "$temp_work/tree" >/dev/null 2>&1 || true
        rm -rf "$temp_work"
        git -C "$repo" worktree prune >/dev/null 2>&1 || true
    fi
}
trap cleanup EXIT
# timeout passes the signal on to the command's whole process group.
trap '[ -z "$running" ] || kill -TERM "$running" 2>/dev/null; wait; exit 130' INT TERM

if [ -z "$scratch" ]; then
    temp_work=$(mktemp -d "${TMPDIR:-/tmp}/quarnel-mutation.XXXXXX")
    tree="$temp_work/tree"
    git -C "$repo" worktree add --detach "$tree" "$head_sha" >/dev/null 2>&1 ||
        die "git worktree add $tree failed"
    logs="$temp_work/logs"
else
    mkdir -p "$(dirname "$scratch")"
    tree=$(cd "$(dirname "$scratch")" && pwd)/$(basename "$scratch")
    if [ -e "$tree" ]; then
        common=$(git -C "$tree" rev-parse --path-format=absolute --git-common-dir 2>/dev/null) || common=""
        [ "$common" = "$(git -C "$repo" rev-parse --path-format=absolute --git-common-dir)" ] ||
            die "$tree exists and is no worktree of this repository"
        [ "$(git -C "$tree" rev-parse --show-toplevel)" = "$tree" ] || die "$tree is not a worktree's top folder"
        [ "$tree" != "$repo" ] || die "the scratch tree cannot be the caller's own tree"
    else
        git -C "$repo" worktree add --detach "$tree" "$head_sha" >/dev/null 2>&1 ||
            die "git worktree add $tree failed"
    fi
    logs="$tree/build-mutation/logs"
fi
build="$tree/build-mutation"
mkdir -p "$logs"

# Puts the scratch tree back to HEAD exactly (the build folder is ignored by
# git and stays).
revert() {
    git -C "$tree" reset -q --hard "$head_sha"
    git -C "$tree" clean -q -fd
}
revert

# Runs a command with a time limit on it and everything it starts (timeout
# runs it in a process group of its own and signals the whole group).
# Output goes to the log; the status is the command's, 124 after the limit.
# It runs in the background so that an interrupt of this script reaches the
# trap at once, which stops it.
limited() {
    local seconds=$1 log=$2
    shift 2
    local rc=0
    timeout -k 10 "$seconds" "$@" >"$log" 2>&1 </dev/null &
    running=$!
    wait "$running" || rc=$?
    running=""
    [ $rc -eq 137 ] && rc=124
    return $rc
}

# Warnings stay warnings here: a planted fault often leaves a value unused,
# and the question is whether a test sees the fault.
configure() {
    limited "$patch_timeout" "$logs/configure.log" \
        cmake -S "$tree" -B "$build" -DCMAKE_BUILD_TYPE="$build_type" -DQUARNEL_GUI="$gui" -DQUARNEL_TESTS=ON \
            -DQUARNEL_WERROR=OFF
}

build_tree() { limited "$patch_timeout" "$1" cmake --build "$build" -j "$jobs"; }

run_tests() {
    local args=(--test-dir "$build" -j "$jobs" --timeout "$test_timeout" --output-on-failure)
    [ -n "$filter" ] && args+=(-R "$filter")
    limited "$patch_timeout" "$1" ctest "${args[@]}"
}

# The failing tests of a ctest log, one "name<TAB>status" a line, from the
# line ctest prints as each test ends (so a run cut off by the time limit
# still names those that failed or timed out before it), in test order.
failed_tests() {
    sed -n 's/^ *[0-9][0-9]*\/[0-9][0-9]* Test *#\([0-9][0-9]*\): \(.*[^ .]\) \.*\*\*\*\([^0-9]*[^ 0-9]\) *[0-9.]* sec$/\1\t\2\t\3/p' "$1" |
        sort -n | cut -f2- | sed 's/  # GetParam() = [^\t]*//'
}

# How many tests a ctest log says ran ("... out of N"), 0 when it says none.
tests_run() {
    local n
    n=$(sed -n 's/.*tests failed out of \([0-9][0-9]*\).*/\1/p' "$1" | tail -1)
    echo "${n:-0}"
}

echo "Mutation check of $head_sha in $tree (GUI $gui, $build_type, -j$jobs${filter:+, -R $filter})"
configure || die "configuring the scratch tree failed: $logs/configure.log"

echo -n "baseline: building... "
build_tree "$logs/baseline-build.log" || die "the unmutated tree does not build: $logs/baseline-build.log"
echo -n "testing... "
base_rc=0
run_tests "$logs/baseline-test.log" || base_rc=$?
[ $base_rc -ne 124 ] || die "the unmutated suite ran past $patch_timeout s: $logs/baseline-test.log"
base_count=$(tests_run "$logs/baseline-test.log")
[ "$base_count" -gt 0 ] || die "the unmutated tree runs no tests: $logs/baseline-test.log"
declare -A base_failed=()
while IFS=$'\t' read -r name status; do
    [ -n "$name" ] && base_failed["$name"]=1
done < <(failed_tests "$logs/baseline-test.log")
echo "$base_count tests, ${#base_failed[@]} failing"
if [ ${#base_failed[@]} -gt 0 ]; then
    echo "warning: these tests fail without any mutation and kill none:" >&2
    printf '  %s\n' "${!base_failed[@]}" >&2
fi

# ---- the patches -----------------------------------------------------------

rows=()  # patch<TAB>result<TAB>tests
declare -A planted=()  # patch -> the fault it plants (its first line)
killed=0 survived=0 build_failed=0 not_applied=0
total=${#resolved[@]}
index=0
for patch in "${resolved[@]}"; do
    index=$((index + 1))
    name=$(basename "$patch" .patch)
    planted["$name"]=$(head -1 "$patch" | sed 's/^Plants: //')
    log="$logs/$name"
    started=$SECONDS
    printf '[%d/%d] %s: ' "$index" "$total" "$name"
    if ! git -C "$tree" apply --check "$patch" >"$log.apply.log" 2>&1; then
        result="does not apply" tests=""
        not_applied=$((not_applied + 1))
    elif ! git -C "$tree" apply "$patch" >>"$log.apply.log" 2>&1; then
        result="does not apply" tests=""
        not_applied=$((not_applied + 1))
    else
        brc=0
        build_tree "$log.build.log" || brc=$?
        if [ $brc -ne 0 ]; then
            result="build failed" tests=""
            [ $brc -eq 124 ] && tests="(build ran past ${patch_timeout}s)"
            build_failed=$((build_failed + 1))
        else
            trc=0
            run_tests "$log.test.log" || trc=$?
            new=()
            while IFS=$'\t' read -r t status; do
                [ -n "$t" ] || continue
                [ -n "${base_failed[$t]+x}" ] && continue
                if [ "$status" = Failed ]; then new+=("$t"); else new+=("$t [$status]"); fi
            done < <(failed_tests "$log.test.log")
            ran=$(tests_run "$log.test.log")
            tests=""
            if [ ${#new[@]} -gt 0 ]; then
                tests=$(printf '%s, ' "${new[@]:0:3}")
                tests=${tests%, }
                [ ${#new[@]} -gt 3 ] && tests+=" (+$(( ${#new[@]} - 3 )) more)"
            fi
            if [ $trc -eq 124 ]; then
                result=killed tests="(suite ran past ${patch_timeout}s)${tests:+ $tests}"
            elif [ ${#new[@]} -gt 0 ]; then
                result=killed
            elif [ "$ran" -lt "$base_count" ]; then
                result=killed tests="(only $ran of $base_count tests ran)"
            elif [ $trc -ne 0 ] && [ ${#base_failed[@]} -eq 0 ]; then
                result=killed tests="(ctest failed, see $log.test.log)"
            else
                result=survived tests=""
            fi
            if [ "$result" = killed ]; then killed=$((killed + 1)); else survived=$((survived + 1)); fi
        fi
    fi
    revert
    echo "$result${tests:+: $tests} ($((SECONDS - started))s)"
    rows+=("$name"$'\t'"$result"$'\t'"$tests")
done

# ---- the summary -----------------------------------------------------------

summary() {
    local width=5
    for r in "${rows[@]}"; do
        local n=${r%%$'\t'*}
        [ ${#n} -gt $width ] && width=${#n}
    done
    echo "Mutation check of $head_sha ($(date -u +%Y-%m-%dT%H:%MZ), GUI $gui${filter:+, -R $filter})"
    echo
    printf "%-${width}s  %-14s  %s\n" patch result "killing tests"
    printf "%-${width}s  %-14s  %s\n" "$(printf '%*s' "$width" '' | tr ' ' -)" "--------------" "-------------"
    for r in "${rows[@]}"; do
        IFS=$'\t' read -r n res t <<<"$r"
        printf "%-${width}s  %-14s  %s\n" "$n" "$res" "$t" | sed 's/ *$//'
    done
    echo
    local counted=$((killed + survived))
    echo "killed $killed, survived $survived, build failed $build_failed, does not apply $not_applied (of $total)"
    if [ $counted -gt 0 ]; then
        echo "mutation score: $killed of $counted built mutations killed ($((100 * killed / counted))%)"
    fi
    if [ $survived -gt 0 ]; then
        echo "survived:"
        for r in "${rows[@]}"; do
            IFS=$'\t' read -r n res t <<<"$r"
            [ "$res" = survived ] && echo "  $n: ${planted[$n]}"
        done
    fi
    [ ${#base_failed[@]} -eq 0 ] || echo "note: ${#base_failed[@]} tests fail without any mutation and were not counted"
}

echo
summary
[ -z "$report" ] || summary >"$report"
if [ -n "$temp_work" ]; then
    echo "(logs were in the temporary scratch tree and are removed; --scratch DIR keeps them)"
else
    echo "logs: $logs"
fi
exit 0
