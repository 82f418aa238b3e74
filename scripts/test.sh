#!/bin/sh
# Installs what is missing, builds and runs every test: all of them under AddressSanitizer and
# UndefinedBehaviorSanitizer (clang, with a short run of every fuzz harness over its seeds), the stress tests also
# under ThreadSanitizer, and the Windows port cross-built: the shims, whose 64-bit twin's tests run under wine64,
# and the viewer, run under wine64 too (see scripts/test-windows.sh). The optimised tree (the one scripts/run.sh
# uses) is left out by default to keep a 2-core run short.
#   sh scripts/test.sh [step ...]     steps: asan tsan plain windows (default: asan tsan windows)
# Each step is a function below; a new kind of tree is one more function and one more name in STEPS.
set -e
cd "$(dirname "$0")/.."
# The whole run ends within OMVI_RUN_MINUTES (CI stops a run at 90): the one step that could take longer, the first
# build of the Windows viewer's libraries, stops at this deadline and resumes in the next run.
OMVI_RUN_DEADLINE=$(($(date +%s) + ${OMVI_RUN_MINUTES:-80} * 60))
export OMVI_RUN_DEADLINE
sh scripts/install-deps.sh
JOBS=$(nproc)
STEPS="${*:-asan tsan windows}"
export LSAN_OPTIONS="suppressions=$(pwd)/scripts/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1"
export TSAN_OPTIONS="halt_on_error=1"

asan() {
    CC=clang CXX=clang++ cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1" \
        -DOMVI_ASAN=ON -DOMVI_FUZZ=ON >/dev/null &&
        cmake --build build-asan -j "$JOBS" &&
        ctest --test-dir build-asan --output-on-failure -j "$JOBS"
}

tsan() {
    # Only the stress tests and what they link.
    cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1" -DOMVI_TSAN=ON >/dev/null &&
        cmake --build build-tsan -j "$JOBS" --target omvi_sanitized_tests &&
        ctest --test-dir build-tsan --output-on-failure -j "$JOBS"
}

plain() {
    cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null &&
        cmake --build build -j "$JOBS" &&
        ctest --test-dir build --output-on-failure -j "$JOBS"
}

# The Windows port's shims, cross-built; their tests run under wine64.
windows() {
    sh scripts/test-windows.sh
}

. scripts/xvfb.sh
status=0
for step in $STEPS; do
    echo "== $step"
    "$step" || status=1
done
exit $status
