#!/bin/sh
# Runs the libFuzzer harnesses (fuzz/*_fuzz.cpp) for a number of executions or a time each, on as many cores as
# asked, and prints one table: target, executions, executions per second, coverage, findings.
#   sh bench/fuzz.sh [-n executions | -t seconds] [-j cores] [target ...]     (default: -n 1000000 -j 1, all)
# Each target keeps its grown corpus in <build>/fuzz-corpus/<target>/; inputs that crash, time out or run out of
# memory land in <build>/fuzz-findings/<target>/ (commit them to fuzz/corpus/<target>/ as regression seeds once
# fixed). The harnesses live in the clang AddressSanitizer tree that scripts/test.sh builds too.
set -e
cd "$(dirname "$0")/.."
BUILD="${FUZZ_BUILD_DIR:-build-asan}"
# Absolute paths throughout: a harness may change its working directory.
case "$BUILD" in /*) ;; *) BUILD="$(pwd)/$BUILD" ;; esac
RUNS=1000000
SECONDS_EACH=""
CORES=1
while getopts "n:t:j:" opt; do
    case $opt in
        n) RUNS=$OPTARG ;;
        t) SECONDS_EACH=$OPTARG ;;
        j) CORES=$OPTARG ;;
        *) echo "usage: $0 [-n executions | -t seconds] [-j cores] [target ...]" >&2; exit 2 ;;
    esac
done
shift $((OPTIND - 1))

CC=clang CXX=clang++ cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1" \
    -DOMVI_ASAN=ON -DOMVI_FUZZ=ON >/dev/null
cmake --build "$BUILD" -j "${JOBS:-4}" --target omvi_fuzzers >/dev/null

# A small quarantine and no fill of new blocks: several times the executions per second, still catching the use
# of memory freed within the last few thousand allocations.
export ASAN_OPTIONS="${ASAN_OPTIONS:-max_malloc_fill_size=0:quarantine_size_mb=16}"
export LSAN_OPTIONS="${LSAN_OPTIONS:-suppressions=$(pwd)/scripts/lsan.supp:print_suppressions=0}"
targets="$*"
[ -n "$targets" ] || targets=$(cd fuzz && ls ./*_fuzz.cpp | sed 's|^\./||; s|_fuzz\.cpp$||')
limit="-runs=$RUNS"
[ -n "$SECONDS_EACH" ] && limit="-max_total_time=$SECONDS_EACH"

table="target executions exec/s coverage findings"
status=0
for t in $targets; do
    corpus="$BUILD/fuzz-corpus/$t"
    findings="$BUILD/fuzz-findings/$t"
    log="$BUILD/fuzz-findings/$t.log"
    mkdir -p "$corpus" "$findings"
    dict=""
    [ -f "fuzz/$t.dict" ] && dict="-dict=$(pwd)/fuzz/$t.dict"
    seeds=""
    for d in "$(pwd)/fuzz/corpus/$t" "$BUILD/fuzz-seeds/$t"; do [ -d "$d" ] && seeds="$seeds $d"; done
    start=$(date +%s)
    # Fork mode spreads the work over the cores and keeps going past a finding, counting it.
    # shellcheck disable=SC2086
    "$BUILD/${t}_fuzz" -fork="$CORES" $limit -timeout=10 -rss_limit_mb=2048 -close_fd_mask=3 \
        -ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1 -artifact_prefix="$findings/" $dict \
        "$corpus" $seeds >"$log" 2>&1 || status=1
    elapsed=$(($(date +%s) - start))
    [ "$elapsed" -gt 0 ] || elapsed=1
    last=$(grep -E '^#[0-9]+: cov:' "$log" | tail -n 1)
    execs=$(echo "$last" | sed -E 's/^#([0-9]+):.*/\1/')
    cov=$(echo "$last" | sed -E 's/.* cov: ([0-9]+) .*/\1/')
    found=$(echo "$last" | sed -E 's|.*oom/timeout/crash: ([0-9]+)/([0-9]+)/([0-9]+).*|\1 \2 \3|' |
        awk '{print $1 + $2 + $3}')
    table="$table
$t ${execs:-0} $((${execs:-0} / elapsed)) ${cov:-?} ${found:-?}"
done
echo "$table" | column -t
exit $status
