# Sourced by the scripts: starts a private Xvfb with software GL when no display is set.
if [ -z "$DISPLAY" ]; then
    n=90
    while [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ]; do n=$((n + 1)); done
    Xvfb ":$n" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
    OMVI_XVFB_PID=$!
    export DISPLAY=":$n"
    i=0
    while [ ! -e "/tmp/.X11-unix/X$n" ] && [ $i -lt 100 ]; do sleep 0.1; i=$((i + 1)); done
    trap 'kill $OMVI_XVFB_PID 2>/dev/null' EXIT
fi
export LIBGL_ALWAYS_SOFTWARE=1
