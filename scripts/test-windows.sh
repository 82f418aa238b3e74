#!/bin/sh
# The Windows port, cross-built with Debian's mingw-w64 compilers for 32-bit Windows, the port's target (this machine
# cannot run 32-bit programs: compiled and linked only), and for the 64-bit twin, which runs under wine64:
#  1. the shims and their tests (tests/windows/), which need no other Windows library;
#  2. the viewer omviviewer-wx, with the libraries that scripts/build-windows-deps.sh cross-builds from Debian's
#     sources; the 64-bit viewer is then run on the demo world by omviviewer_windowsviewer_e2e_test of the Linux
#     tree (OMVI_LINUX_TREE, default build-asan, configured as scripts/test.sh does when missing).
# Building those libraries takes far longer than the rest of the tests (see the README). Libraries the machine keeps
# from an earlier build are reused; missing ones are built within the run's time budget: OMVI_RUN_DEADLINE (seconds
# since the epoch, set by scripts/test.sh) less the time the viewer's own build and test take. A build cut short there
# is kept and resumed by the next run, and the viewer is skipped with a notice. OMVI_WINDOWS_DEPS=build builds them
# whatever the time; OMVI_WINDOWS_DEPS=cached never builds them.
set -e
cd "$(dirname "$0")/.."
JOBS=${JOBS:-$(nproc)}
LAUNCHER=""
command -v ccache >/dev/null && LAUNCHER="-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache"
# Unoptimised and without debug information: the quickest to build, and the shims' tests need neither.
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

# Seconds the viewers' own builds and the test under wine take after the libraries, kept free of the budget (on 8
# cores the 64-bit viewer builds and passes its test in under a minute; 2 cores take a few).
VIEWER_RESERVE=600

# Prints the prefix of ARCH's libraries: the cached one, or one built now when the budget allows; the status is 2
# when there is none.
libraries() {
    arch=$1
    sh scripts/build-windows-deps.sh --cached "$arch" && return 0
    case "${OMVI_WINDOWS_DEPS:-}" in
        build) limit="" ;;
        cached) limit=0 ;;
        *) limit=$((${OMVI_RUN_DEADLINE:-0} - $(date +%s) - VIEWER_RESERVE)) ;;
    esac
    if [ -n "$limit" ] && [ "$limit" -le 0 ]; then
        echo "SKIPPED: omviviewer-wx for $arch: its Windows libraries are not built on this machine and this run" \
            "has no time left for them; 'sh scripts/build-windows-deps.sh $arch' builds them (see the README)" >&2
        return 2
    fi
    echo "building the Windows libraries for $arch${limit:+, for at most $limit s}" >&2
    # shellcheck disable=SC2086
    if ${limit:+timeout $limit} sh scripts/build-windows-deps.sh "$arch" >&2; then
        sh scripts/build-windows-deps.sh --cached "$arch"
        return
    elif [ $? = 124 ]; then
        echo "SKIPPED: omviviewer-wx for $arch: its Windows libraries were not finished within this run's time" \
            "budget; what was built is kept, and the next run goes on with it" >&2
        return 2
    fi
    return 1
}

# The viewer of one architecture, optimised, in build-win-ARCH-viewer/bin beside its DLLs and plug-ins; the status
# is 2 when it is skipped.
viewer() {
    arch=$1
    prefix=$(libraries "$arch") || return $?
    # shellcheck disable=SC2086
    cmake -S . -B "build-win-$arch-viewer" -DCMAKE_TOOLCHAIN_FILE="cmake/toolchains/$arch-w64-mingw32.cmake" \
        -DCMAKE_BUILD_TYPE=Release -DOMVI_TESTS=OFF -DOMVI_WINDOWS_PREFIX="$prefix" $LAUNCHER >/dev/null &&
        cmake --build "build-win-$arch-viewer" -j "$JOBS" --target omviviewer || return 1
}

# The 64-bit viewer first: it is the one that runs here.
status=0
built=0
viewer x86_64 || built=$?
if [ $built = 0 ]; then
    linux=${OMVI_LINUX_TREE:-build-asan}
    if [ ! -f "$linux/CMakeCache.txt" ]; then
        CC=clang CXX=clang++ cmake -S . -B "$linux" -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1" \
            -DOMVI_ASAN=ON -DOMVI_FUZZ=ON >/dev/null
    fi
    cmake --build "$linux" -j "$JOBS" --target demo-worlds omviviewer_windowsviewer_e2e_test
    OMVI_WINDOWS_VIEWER="$PWD/build-win-x86_64-viewer/bin/omviviewer-wx.exe" \
        ctest --test-dir "$linux" -R '^WindowsViewerEndToEnd\.' --output-on-failure || status=1
elif [ $built = 1 ]; then
    status=1
fi
viewer i686 || [ $? = 2 ] || status=1
exit $status
