#!/bin/sh
# The Windows port's shims and their tests: built for 32-bit Windows, the port's target (this machine cannot run
# 32-bit programs), and for the 64-bit twin, whose tests run under wine64. The complete viewer is not built: there
# is no Windows build of the scene library, the GUI toolkit, PROJ or libxml2 here.
set -e
cd "$(dirname "$0")/.."
JOBS=${JOBS:-$(nproc)}
# Unoptimised and without debug information: the quickest to build, and the shims' tests need neither.
LAUNCHER=""
command -v ccache >/dev/null && LAUNCHER="-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache"
for arch in i686 x86_64; do
    # shellcheck disable=SC2086
    cmake -S . -B "build-win-$arch" -DCMAKE_TOOLCHAIN_FILE="cmake/toolchains/$arch-w64-mingw32.cmake" \
        -DOMVI_SHIMS_ONLY=ON -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG=-O0 -DCMAKE_C_FLAGS_DEBUG=-O0 \
        $LAUNCHER >/dev/null
    cmake --build "build-win-$arch" -j "$JOBS"
done

# The tests share one wineserver (see scripts/wine-run.sh), stopped here whatever the tests did.
export WINEPREFIX="$PWD/build-win-x86_64/wineprefix"
trap '/usr/lib/wine/wineserver64 -k 2>/dev/null || true' EXIT
ctest --test-dir build-win-x86_64 --output-on-failure -j "$JOBS"
