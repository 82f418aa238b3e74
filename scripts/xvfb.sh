# Sourced by the scripts: starts a private Xvfb with software GL when no display is set.
if [ -z "$DISPLAY" ]; then
    # Xvfb picks a free display itself and writes its number once it listens, so that runs side by side never share
    # one. Without -noreset it resets whenever its last client leaves, and a test connecting meanwhile is refused.
    OMVI_XVFB_DISPLAY=$(mktemp)
    Xvfb -displayfd 3 -noreset -screen 0 1280x1024x24 -nolisten tcp 3>"$OMVI_XVFB_DISPLAY" >/dev/null 2>&1 &
    OMVI_XVFB_PID=$!
    i=0
    while [ ! -s "$OMVI_XVFB_DISPLAY" ] && [ $i -lt 100 ]; do sleep 0.1; i=$((i + 1)); done
    DISPLAY=":$(cat "$OMVI_XVFB_DISPLAY")"
    export DISPLAY
    rm -f "$OMVI_XVFB_DISPLAY"
    trap 'kill $OMVI_XVFB_PID 2>/dev/null' EXIT
fi
export LIBGL_ALWAYS_SOFTWARE=1
