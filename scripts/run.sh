#!/bin/sh
# Installs what is missing, builds (the demo world too) and runs the viewer on the demo world: at noon of today
# (unless --start-date is given), with the demo layers shown and the camera south of the village, looking north
# over its houses and the hills. Further arguments go to the viewer and win over these. Without a display the
# viewer runs under a private Xvfb until its world has converged, and a screenshot is saved.
set -e
cd "$(dirname "$0")/.."
sh scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)"
STORAGE="$(pwd)/build/demo-world"
LAYERS=buildings,places,models,surface-flood-mali-graben-1d-200-10,vectors-flood-mali-graben-2d,weather
DATE="$(date +%Y%m%d)-1200"
for arg in "$@"; do
    if [ "$arg" = "--start-date" ]; then DATE=""; fi
done
set -- --storage "$STORAGE" --flood-path "$STORAGE/flood" --layers "$LAYERS" --start-gkr 519500 80050 --start-altitude 400 \
    ${DATE:+--start-date "$DATE"} "$@"
if [ -n "$DISPLAY" ]; then
    exec ./build/omviviewer "$@"
fi

. scripts/xvfb.sh
SHOT="$(pwd)/build/omviviewer-screenshot.png"
LOG="$(pwd)/build/omviviewer-run.log"
./build/omviviewer "$@" 2>"$LOG" &
VIEWER=$!
# The world reports when every tile around the camera has its detail and layers and the loader is idle.
i=0
while ! grep -q "The world has converged" "$LOG" && kill -0 "$VIEWER" 2>/dev/null; do
    if [ $i -ge "${OMVI_RUN_TIMEOUT:-600}" ]; then
        echo "The world did not converge within ${OMVI_RUN_TIMEOUT:-600} s; see $LOG" >&2
        break
    fi
    sleep 1
    i=$((i + 1))
done
# A few frames draw what the last tasks brought.
sleep 1
import -window root "$SHOT"
kill "$VIEWER" 2>/dev/null || true
wait "$VIEWER" 2>/dev/null || true
echo "No display: ran the viewer under Xvfb until its world had converged; screenshot saved to $SHOT"
