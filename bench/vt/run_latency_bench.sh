#!/usr/bin/env bash
# Keystroke to screen: how long a typed key takes to show as its echoed glyph,
# for the Kestrun program (one local-shell tab) and the reference terminals
# alacritty, st, foot, kitty and xterm, on one Xvfb display.
#
#   bench/vt/run_latency_bench.sh BUILD_DIR     (ROUNDS=3, SAMPLES=12 a round)
#
# KESTRUN_BEFORE=path/to/another/kestrun adds "kestrun_before" to the run, so
# a change is measured against the program as it was, interleaved with it.
#
# The same measure for every terminal: key_latency.py sends the key with
# XTest and reads the screen back (XGetImage of the root window over the
# echo's rows) until a pixel changes. Inside the terminal, the kernel echoes
# the key (`stty -icanon; cat >/dev/null`), so no shell or line editor is
# timed. Two conditions:
#   idle   nothing else runs;
#   flood  another tab of the same terminal prints coloured text without
#          pause (Kestrun and kitty: a second tab of the same window; the
#          others have no tabs: a second window, a second process).
# Rounds interleave the terminals, the order rotated each round; medians and
# min-max over ROUNDS x SAMPLES keys. foot speaks only Wayland and runs in
# weston (kiosk shell) shown as a window on the same Xvfb, so its figure
# includes one compositor hop that the X11 terminals do not have.
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/../.." && pwd)"
# shellcheck source=bench/lib/bench_common.sh
source "$ROOT/bench/lib/bench_common.sh"
ROUNDS="${ROUNDS:-3}"
SAMPLES="${SAMPLES:-12}"
TERMINALS="${TERMINALS:-kestrun${KESTRUN_BEFORE:+ kestrun_before} alacritty st foot kitty xterm}"
MODES="${MODES:-idle flood}"
bench_require_build "${1:-}" src/app/kestrun bench/vt/vt_replay
BUILD="$BENCH_BUILD"
KESTRUN="$BUILD/src/app/kestrun"
LATENCY="$ROOT/bench/vt/key_latency.py"
WORK="$(mktemp -d /tmp/kestrun-latency-bench.XXXXXX)"
DISPLAY_NUM="${BENCH_DISPLAY:-:94}"

need=()
for p in alacritty stterm foot weston kitty xterm xvfb xdotool python3 libxtst6 libgl1-mesa-dri; do
    dpkg -s "$p" >/dev/null 2>&1 || need+=("$p")
done
if [ "${#need[@]}" -gt 0 ]; then
    echo "installing the reference terminals and tools: ${need[*]}"
    DEBIAN_FRONTEND=noninteractive apt-get install -y -q "${need[@]}" >/dev/null
fi

Xvfb "$DISPLAY_NUM" -screen 0 2560x1600x24 -nolisten tcp >"$WORK/xvfb.log" 2>&1 &
XVFB_PID=$!
WESTON_PID=""
cleanup() {
    [ -n "$WESTON_PID" ] && kill "$WESTON_PID" 2>/dev/null
    kill "$XVFB_PID" 2>/dev/null || true
    rm -rf "$WORK"
}
trap cleanup EXIT
export DISPLAY="$DISPLAY_NUM"
export LIBGL_ALWAYS_SOFTWARE=1
export QT_QPA_PLATFORM=xcb
sleep 1
case " $TERMINALS " in *" foot "*)
    export XDG_RUNTIME_DIR="$WORK/xdg"
    mkdir -p "$XDG_RUNTIME_DIR"
    chmod 700 "$XDG_RUNTIME_DIR"
    weston --backend=x11-backend.so --shell=kiosk-shell.so --width=1400 --height=700 \
        --socket=wl-bench --idle-time=0 >"$WORK/weston.log" 2>&1 &
    WESTON_PID=$!
    sleep 2
    ;;
esac

"$BUILD/bench/vt/vt_replay" --generate "$WORK/colour.txt" 8 >/dev/null
FLOOD="while :; do cat $WORK/colour.txt; done"

# Every tab or window of a run starts this. The one that gets the first key
# (the one shown, with the keyboard) becomes the echo; the others flood.
cat >"$WORK/role.sh" <<'EOF'
dir="$1"
flood="$2"
stty -icanon -echo min 0 time 1
while :; do
    if [ -e "$dir/echo" ]; then
        stty echo icanon
        exec /bin/sh -c "$flood"
    fi
    c=$(dd bs=1 count=1 2>/dev/null)
    if [ -n "$c" ] && mkdir "$dir/echo" 2>/dev/null; then
        clear
        stty echo min 1 time 0
        exec cat >/dev/null
    fi
done
EOF

window_of() {
    local pid="$1" name="${2:-}" win=""
    for _ in $(seq 1 400); do
        if [ -n "$name" ]; then
            win=$(xdotool search --onlyvisible --class "$name" 2>/dev/null | tail -1) || true
        else
            win=$(xdotool search --onlyvisible --pid "$pid" 2>/dev/null | tail -1) || true
        fi
        [ -n "$win" ] && break
        sleep 0.025
    done
    echo "$win"
}

# run_one NAME MODE: prints one latency in ms per line.
run_one() {
    local name="$1" mode="$2" dir="$WORK/run" pids=() win="" flood=""
    rm -rf "$dir"
    mkdir -p "$dir"
    [ "$mode" = flood ] && flood="$FLOOD"
    local role=(/bin/bash "$WORK/role.sh" "$dir" "$flood")
    case "$name" in
    kestrun | kestrun_before)
        local home="$WORK/home" program="$KESTRUN"
        [ "$name" = kestrun_before ] && program="$KESTRUN_BEFORE"
        rm -rf "$home" "$WORK/data"
        mkdir -p "$home" "$WORK/data"
        printf 'exec /bin/bash %q %q %q\n' "$WORK/role.sh" "$dir" "$flood" >"$home/.bashrc"
        KESTRUN_OPEN_LOCAL_TAB=$([ "$mode" = flood ] && echo 2 || echo 1) \
            KESTRUN_DATA_DIR="$WORK/data" KESTRUN_API_URL=http://127.0.0.1:9 HOME="$home" \
            "$program" >"$WORK/kestrun.log" 2>&1 &
        pids+=($!)
        win=$(window_of "${pids[0]}")
        xdotool windowmove "$win" 0 0 windowsize "$win" 1515 1415 2>/dev/null || true
        ;;
    kitty)
        {
            echo "new_tab one"
            echo "launch ${role[*]@Q}"
            if [ "$mode" = flood ]; then
                echo "new_tab two"
                echo "launch ${role[*]@Q}"
            fi
        } >"$WORK/kitty.session"
        kitty -o initial_window_width=200c -o initial_window_height=50c \
            -o remember_window_size=no -o cursor_blink_interval=0 \
            --session "$WORK/kitty.session" >"$WORK/kitty.log" 2>&1 &
        pids+=($!)
        win=$(window_of "${pids[0]}")
        ;;
    *)
        local cmd
        for part in flood echo; do
            [ "$part" = flood ] && [ "$mode" != flood ] && continue
            if [ "$part" = flood ]; then cmd=(/bin/sh -c "$FLOOD"); else cmd=("${role[@]}"); fi
            case "$name" in
            alacritty)
                alacritty -o window.dimensions.columns=200 -o window.dimensions.lines=50 \
                    -e "${cmd[@]}" >"$WORK/$name.$part.log" 2>&1 &
                ;;
            st) stterm -g 200x50 -e "${cmd[@]}" >"$WORK/$name.$part.log" 2>&1 & ;;
            xterm) xterm -geometry 200x50 -e "${cmd[@]}" >"$WORK/$name.$part.log" 2>&1 & ;;
            foot)
                WAYLAND_DISPLAY=wl-bench foot "${cmd[@]}" >"$WORK/$name.$part.log" 2>&1 &
                ;;
            esac
            pids+=($!)
            if [ "$name" = foot ]; then
                win=$(window_of "" "Weston Compositor")
            else
                win=$(window_of "${pids[-1]}")
            fi
            sleep 0.5
        done
        ;;
    esac
    if [ -z "$win" ]; then
        echo nan
    else
        sleep 1
        # The first key picks the echo tab; then the measured keys.
        local geo
        geo=$(xdotool getwindowgeometry --shell "$win")
        eval "$geo"
        [ -n "${BENCH_DEBUG:-}" ] && echo "$name $mode: window $win at $X,$Y ${WIDTH}x$HEIGHT" >&2
        xdotool mousemove $((X + WIDTH / 2)) $((Y + HEIGHT / 2))
        for _ in $(seq 1 50); do
            [ -e "$dir/echo" ] && break
            xdotool key x
            sleep 0.2
        done
        sleep 0.5
        if [ "$mode" = flood ] && ! pgrep -f "cat $WORK/colour.txt" >/dev/null; then
            echo "$name flood: the flooding tab or window is not running" >&2
        fi
        python3 "$LATENCY" "$win" "$SAMPLES" 2>"$WORK/latency.err" || { echo nan; sed "s/^/$name $mode: /" "$WORK/latency.err" >&2; }
    fi
    for pid in "${pids[@]}"; do
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    sleep 0.3
}

echo "machine: $(nproc) cores, $(awk '/MemTotal/ {printf "%.0f GiB", $2/1048576}' /proc/meminfo), load at start $(bench_load)"
echo "build: $BUILD ($BENCH_BUILD_TYPE); rounds $ROUNDS x $SAMPLES keys; Xvfb; interleaved with rotated order"
declare -A samples
read -r -a names <<<"$TERMINALS"
for round in $(seq 1 "$ROUNDS"); do
    mapfile -t order < <(bench_rotated $((round - 1)) "${names[@]}")
    for mode in $MODES; do
        for name in "${order[@]}"; do
            samples[$mode.$name]+="$(run_one "$name" "$mode" | tr '\n' ' ')"
        done
    done
    echo "round $round of $ROUNDS done (order ${order[*]}), load $(bench_load)"
done
for mode in $MODES; do
    for name in "${names[@]}"; do
        # shellcheck disable=SC2086 # one number per word
        read -r m lo hi <<<"$(printf '%s\n' ${samples[$mode.$name]} | bench_stats)"
        n=$(printf '%s\n' ${samples[$mode.$name]} | grep -cE '^[0-9.]+$' || true)
        missed=$(printf '%s\n' ${samples[$mode.$name]} | grep -c nan || true)
        printf '%-5s %-10s median %7.2f ms  (min %.2f, max %.2f)  %d keys, %d not seen\n' \
            "$mode" "$name" "$m" "$lo" "$hi" "$n" "$missed"
    done
done
