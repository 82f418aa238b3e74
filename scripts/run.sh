#!/bin/sh
# Installs what is missing, builds (the demo world too) and runs the viewer on the demo world at its default
# start point. Without a display the viewer runs under a private Xvfb for a while, and a screenshot is saved.
set -e
cd "$(dirname "$0")/.."
sh scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)"
STORAGE="$(pwd)/build/demo-world"
if [ -n "$DISPLAY" ]; then
    exec ./build/omviviewer --storage "$STORAGE" --flood-path "$STORAGE/flood" "$@"
fi

. scripts/xvfb.sh
SHOT="$(pwd)/build/omviviewer-screenshot.png"
./build/omviviewer --storage "$STORAGE" --flood-path "$STORAGE/flood" "$@" &
VIEWER=$!
# Long enough for the world around the start point to refine under software rendering.
sleep "${OMVI_RUN_SECONDS:-20}"
import -window root "$SHOT"
kill "$VIEWER" 2>/dev/null || true
wait "$VIEWER" 2>/dev/null || true
echo "No display: ran the viewer under Xvfb; screenshot saved to $SHOT"
