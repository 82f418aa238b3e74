#!/bin/sh
# Runs the benchmarks of a build tree: bench/run.sh [build-dir]
set -e
BUILD="${1:-build}"
"$BUILD/quad_bench"
