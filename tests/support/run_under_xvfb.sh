#!/usr/bin/env bash
# Runs one test program on a private Xvfb server with Qt's xcb platform, so
# GUI tests see a real X server: real windows, focus and input delivery.
# Xvfb picks a free display itself (-displayfd), so parallel tests never race
# for a display number.
set -euo pipefail

command -v Xvfb >/dev/null 2>&1 || {
    echo "run_under_xvfb: Xvfb not found (install xvfb)" >&2
    exit 1
}
state="$(mktemp -d)"
cleanup() {
    [ -n "${xvfb_pid:-}" ] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
    rm -rf "$state"
}
trap cleanup EXIT
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp -noreset 3>"$state/display" \
    2>"$state/xvfb.log" &
xvfb_pid=$!
for _ in $(seq 1 100); do
    [ -s "$state/display" ] && break
    kill -0 "$xvfb_pid" 2>/dev/null || {
        cat "$state/xvfb.log" >&2
        exit 1
    }
    sleep 0.05
done
[ -s "$state/display" ] || {
    echo "run_under_xvfb: Xvfb did not start" >&2
    exit 1
}
export DISPLAY=":$(tr -d '[:space:]' <"$state/display")"
export QT_QPA_PLATFORM=xcb
"$@"
