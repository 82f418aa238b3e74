#!/bin/sh
# Runs one Windows program under wine64 for ctest (the x86_64 toolchain's emulator): usage wine-run.sh PROGRAM ARGS.
# One wineserver serves the whole run, and neither it nor the wine services get a copy of the caller's output: ctest
# reads a test's output until every holder of the pipe has closed it, and a lingering server would hold it on.
# WINEPREFIX names the prefix (made on first use); scripts/test-windows.sh stops the server at the end.
set -eu
WINE_DIR=${OMVI_WINE_DIR:-/usr/lib/wine}
export WINEPREFIX="${WINEPREFIX:-$PWD/wineprefix}"
export WINEDEBUG="${WINEDEBUG:--all}"
# A program that crashes ends at once with its fault on standard error: wine's debugger would hold it, and the test
# waiting for it, until a timeout.
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:+$WINEDLLOVERRIDES;}winedbg.exe=d"

mkdir -p "$WINEPREFIX"
# ctest may start several tests at once: the first sets up the server and the prefix, the others wait.
(
    flock 9
    if ! "$WINE_DIR/wineserver64" -k0 >/dev/null 2>&1; then
        "$WINE_DIR/wineserver64" -p </dev/null >/dev/null 2>&1 9>&-
    fi
    if [ ! -f "$WINEPREFIX/system.reg" ]; then
        "$WINE_DIR/wine64" wineboot --init </dev/null >/dev/null 2>&1 9>&-
    fi
) 9>"$WINEPREFIX/.lock"
# Wine's services may start from the program and keep its output open after it ends: the program writes to files,
# passed on as they grow until the program has ended.
out=$(mktemp)
err=$(mktemp)
trap 'rm -f "$out" "$err"' EXIT
"$WINE_DIR/wine64" "$@" >"$out" 2>"$err" &
program=$!
tail -n +1 -s 0.2 -f --pid="$program" "$out" &
tail -n +1 -s 0.2 -f --pid="$program" "$err" >&2 &
status=0
wait "$program" || status=$?
wait
exit $status
