#!/bin/sh
# Installs what is missing, builds everything and runs every test (the ThreadSanitizer stress tests too).
set -e
cd "$(dirname "$0")/.."
sh scripts/install-deps.sh
JOBS=$(nproc)

cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$JOBS"
# Sanitizer trees build only the stress tests and what they link.
cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1" -DOMVI_TSAN=ON >/dev/null
cmake --build build-tsan -j "$JOBS" --target omvi_sanitized_tests
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1" -DOMVI_ASAN=ON >/dev/null
cmake --build build-asan -j "$JOBS" --target omvi_sanitized_tests

. scripts/xvfb.sh
status=0
TSAN_OPTIONS="halt_on_error=1" ctest --test-dir build-tsan --output-on-failure -j "$JOBS" || status=1
ctest --test-dir build-asan --output-on-failure -j "$JOBS" || status=1
ctest --test-dir build --output-on-failure -j "$JOBS" || status=1

# The Windows port's shims, cross-built, their tests run under wine64.
sh scripts/test-windows.sh || status=1
exit $status
