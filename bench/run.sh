#!/bin/sh
# Builds every benchmark (bench/*_bench.cpp) in an optimised tree and runs each in turn.
# Benchmarks print their figures as ratios against a reference measured in the same run; none asserts timings.
set -e
cd "$(dirname "$0")/.."
BUILD="${BENCH_BUILD_DIR:-build-bench}"
cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DOMVI_TESTS=OFF -DOMVI_BENCH_WORLDS=ON >/dev/null
cmake --build "$BUILD" -j "${JOBS:-4}" --target omvi_benchmarks
# The viewer benchmark renders into a window: a private Xvfb when there is no display.
. scripts/xvfb.sh
status=0
for program in "$BUILD"/*_bench; do
    [ -x "$program" ] || continue
    echo "== $(basename "$program")"
    "$program" || { echo "$(basename "$program") failed"; status=1; }
done
exit $status
