#!/bin/sh
# Builds every benchmark (bench/*_bench.cpp) in an optimised tree, runs each in turn and ends with a summary: every
# goal with its figure, held or missed, and the count of each. Benchmarks print their figures as ratios against a
# reference measured in the same run and state each goal on a line of its own (bench/goal.h); none asserts timings.
# Each program's output stays in <build>/bench-results/. The exit status is 1 when a benchmark could not run; a
# missed goal shows in the summary.
set -e
cd "$(dirname "$0")/.."
BUILD="${BENCH_BUILD_DIR:-build-bench}"
launcher=""
if command -v ccache >/dev/null; then
    launcher="-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache"
fi
# shellcheck disable=SC2086
cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DOMVI_TESTS=OFF -DOMVI_BENCH_WORLDS=ON $launcher >/dev/null
cmake --build "$BUILD" -j "${JOBS:-4}" --target omvi_benchmarks
# The benchmarks that draw render into windows: a private Xvfb when there is no display.
. scripts/xvfb.sh
results="$BUILD/bench-results"
rm -rf "$results"
mkdir -p "$results"
goals="$results/goals.txt"
: >"$goals"
failed=""
silent=""
for program in "$BUILD"/*_bench; do
    [ -x "$program" ] || continue
    name=$(basename "$program")
    echo "== $name"
    # Line-buffered, so that the figures keep their order with the messages on standard error.
    { stdbuf -oL "$program"; echo $? >"$results/$name.status"; } | tee "$results/$name.txt"
    if [ "$(cat "$results/$name.status")" != 0 ]; then
        echo "$name failed"
        failed="$failed $name"
    fi
    grep '^GOAL ' "$results/$name.txt" >>"$goals" || silent="$silent $name"
done

echo "== summary"
sed 's/^GOAL //' "$goals"
held=$(grep -c ' held$' "$goals" || true)
missed=$(grep -c ' MISSED$' "$goals" || true)
echo "$held goals held, $missed missed"
[ -z "$silent" ] || echo "no goal stated by:$silent"
if [ -n "$failed" ]; then
    echo "could not run:$failed"
    exit 1
fi
