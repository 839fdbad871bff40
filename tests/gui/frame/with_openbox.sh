#!/usr/bin/env bash
# Runs one program with the openbox window manager on the current X display
# (the private Xvfb of run_under_xvfb.sh), so the frameless window's moves,
# resizes and maximising go through a real window manager as on a desktop.
set -euo pipefail

for tool in openbox xprop; do
    command -v "$tool" >/dev/null 2>&1 || {
        echo "with_openbox: $tool not found (install openbox, x11-utils)" >&2
        exit 1
    }
done
state="$(mktemp -d)"
cleanup() {
    [ -n "${wm_pid:-}" ] && kill "$wm_pid" 2>/dev/null && wait "$wm_pid" 2>/dev/null
    rm -rf "$state"
}
trap cleanup EXIT
# An empty configuration: openbox's defaults, nothing from the user's home.
printf '<openbox_config xmlns="http://openbox.org/3.4/rc"/>\n' >"$state/rc.xml"
openbox --sm-disable --config-file "$state/rc.xml" 2>"$state/openbox.log" &
wm_pid=$!
# Ready once it announces itself on the root window.
for _ in $(seq 1 100); do
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
    kill -0 "$wm_pid" 2>/dev/null || {
        cat "$state/openbox.log" >&2
        exit 1
    }
    sleep 0.05
done
xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' || {
    echo "with_openbox: openbox did not start" >&2
    exit 1
}
"$@"
