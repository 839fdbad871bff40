#!/usr/bin/env bash
# Terminal throughput side by side on one Xvfb display: the Kestrun program
# itself (one local-shell tab), the bare terminal widget (vt_window) and the
# reference terminals alacritty, st, foot, kitty and xterm, running
# `seq 1 10000000`, `cat` of 100 MiB of coloured text and `find /usr -type f`,
# beside the floor: the same output drained from a pseudo-terminal of the
# same size by a minimal reader (pty_floor.py) that parses and draws nothing.
#
#   bench/vt/run_bench.sh BUILD_DIR        (RUNS=7 by default)
#
# BUILD_DIR must be an already built Release or RelWithDebInfo folder (with
# the kestrun, vt_window and vt_replay targets); the script never configures
# or builds it, so a benchmark cannot change what it measures.
#
# Fairness: the terminals take turns run by run, the order rotated every run,
# so a busy moment of the shared machine does not land on one terminal. Every
# run is timed inside the terminal by bench_workload.sh, from the command's
# start to the terminal's answer to a cursor position report asked for after
# the output (so each terminal's own start-up is left out, and the output
# must have gone through the terminal, not merely into the pty). The window
# is 200x50 cells where the terminal lets us say so and scroll-back is 1000
# lines where it can be set (st keeps none). Medians with min-max of RUNS runs.
# foot speaks only Wayland: it runs in a weston compositor (kiosk shell,
# fullscreen at 200x50 cells) whose output is a window on the same Xvfb.
# WORKLOADS picks workloads (default "seq cat find").
# KESTRUN_BEFORE=path/to/another/kestrun adds "kestrun_before" to the run, so
# that two builds of the program take turns with the others.
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/../.." && pwd)"
# shellcheck source=bench/lib/bench_common.sh
source "$ROOT/bench/lib/bench_common.sh"
RUNS="${RUNS:-7}"
TERMINALS="${TERMINALS:-kestrun${KESTRUN_BEFORE:+ kestrun_before} vt_window alacritty st foot kitty xterm floor}"
WORKLOADS="${WORKLOADS:-seq cat find}"
REFERENCES="alacritty st foot kitty xterm"
needed=(bench/vt/vt_window bench/vt/vt_replay)
case " $TERMINALS " in *" kestrun "*) needed+=(src/app/kestrun) ;; esac
bench_require_build "${1:-}" "${needed[@]}"
BUILD="$BENCH_BUILD"
BUILD_TYPE="$BENCH_BUILD_TYPE"
KESTRUN="$BUILD/src/app/kestrun"
VT_WINDOW="$BUILD/bench/vt/vt_window"
VT_REPLAY="$BUILD/bench/vt/vt_replay"
WORKLOAD="$ROOT/bench/vt/bench_workload.sh"
WORK="$(mktemp -d /tmp/kestrun-vt-bench.XXXXXX)"
DISPLAY_NUM="${BENCH_DISPLAY:-:93}"

need=()
for p in alacritty stterm foot weston kitty xterm xvfb xdotool bc libgl1-mesa-dri python3; do
    dpkg -s "$p" >/dev/null 2>&1 || need+=("$p")
done
if [ "${#need[@]}" -gt 0 ]; then
    echo "installing the reference terminals and tools: ${need[*]}"
    DEBIAN_FRONTEND=noninteractive apt-get install -y -q "${need[@]}" >/dev/null
fi

Xvfb "$DISPLAY_NUM" -screen 0 2560x1600x24 -nolisten tcp >"$WORK/xvfb.log" 2>&1 &
XVFB_PID=$!
cleanup() {
    kill "$XVFB_PID" 2>/dev/null || true
    rm -rf "$WORK"
}
trap cleanup EXIT
export DISPLAY="$DISPLAY_NUM"
export LIBGL_ALWAYS_SOFTWARE=1
export QT_QPA_PLATFORM=xcb
sleep 1

# foot's compositor: 200x50 of foot's default 7x14 cells and its padding.
WESTON_PID=""
case " $TERMINALS " in *" foot "*)
    export XDG_RUNTIME_DIR="$WORK/xdg"
    mkdir -p "$XDG_RUNTIME_DIR"
    chmod 700 "$XDG_RUNTIME_DIR"
    weston --backend=x11-backend.so --shell=kiosk-shell.so --width=1416 --height=714 \
        --socket=wl-bench --idle-time=0 >"$WORK/weston.log" 2>&1 &
    WESTON_PID=$!
    sleep 2
    ;;
esac
cleanup() {
    [ -n "$WESTON_PID" ] && kill "$WESTON_PID" 2>/dev/null
    kill "$XVFB_PID" 2>/dev/null || true
    rm -rf "$WORK"
}

"$VT_REPLAY" --generate "$WORK/colour.txt" 100
# The generator stops at the exact size, often inside an escape sequence;
# the file ends at its last whole line instead, so the cursor position
# report asked for after it is not read as part of a cut sequence (kitty
# then drops the report and never answers).
python3 -c 'import sys; p = sys.argv[1]; d = open(p, "rb").read(); open(p, "wb").write(d[:d.rfind(b"\n") + 1])' \
    "$WORK/colour.txt"

# The program's window appears as a normal window; its terminal is made
# about 200x50 cells (the page around the terminal takes the rest).
kestrun_window_size() {
    local pid="$1" win=""
    for _ in $(seq 1 400); do
        win=$(xdotool search --onlyvisible --pid "$pid" 2>/dev/null | head -1) && [ -n "$win" ] && break
        sleep 0.025
    done
    # 1828 x 1415 pixels gives 200 x 50 cells with the default font on Xvfb
    # (the page beside the terminal takes the rest); the size each run really
    # had is printed with the results.
    if [ -n "$win" ]; then
        xdotool windowmove "$win" 0 0 windowsize "$win" \
            "${KESTRUN_WIDTH:-1828}" "${KESTRUN_HEIGHT:-1415}" 2>/dev/null || true
    fi
}

# run_one NAME SHELL-COMMAND: prints "SECONDS ROWSxCOLS" for one run.
run_one() {
    local name="$1" cmd="$2" result="$WORK/result" pid
    rm -f "$result"
    case "$name" in
    kestrun | kestrun_before)
        local program="$KESTRUN"
        [ "$name" = kestrun_before ] && program="$KESTRUN_BEFORE"
        # The tab runs the user's shell; a throw-away HOME whose .bashrc
        # waits for the final window size and then runs the workload.
        local home="$WORK/home"
        rm -rf "$home" "$WORK/data"
        mkdir -p "$home" "$WORK/data"
        cat >"$home/.bashrc" <<EOF
for _ in \$(seq 1 100); do [ "\$(stty size | cut -d' ' -f2)" -ge 200 ] && break; sleep 0.05; done
sleep 0.3
exec /bin/bash "$WORKLOAD" "$result" "$cmd"
EOF
        KESTRUN_OPEN_LOCAL_TAB=1 KESTRUN_DATA_DIR="$WORK/data" HOME="$home" \
            "$program" >"$WORK/kestrun.log" 2>&1 &
        pid=$!
        kestrun_window_size "$pid"
        ;;
    vt_window)
        "$VT_WINDOW" --cols 200 --rows 50 -- /bin/bash "$WORKLOAD" "$result" "$cmd" \
            >"$WORK/vt_window.log" 2>&1 &
        pid=$!
        ;;
    alacritty)
        alacritty -o window.dimensions.columns=200 -o window.dimensions.lines=50 \
            -o scrolling.history=1000 -e /bin/bash "$WORKLOAD" "$result" "$cmd" \
            >"$WORK/alacritty.log" 2>&1 &
        pid=$!
        ;;
    st)
        stterm -g 200x50 -e /bin/bash "$WORKLOAD" "$result" "$cmd" >"$WORK/st.log" 2>&1 &
        pid=$!
        ;;
    foot)
        # The kiosk shell makes the window fullscreen after it starts.
        WAYLAND_DISPLAY=wl-bench foot -o scrollback.lines=1000 /bin/bash -c \
            'for _ in $(seq 1 100); do [ "$(stty size | cut -d" " -f2)" -ge 200 ] && break; sleep 0.05; done; sleep 0.3; exec /bin/bash "$0" "$1" "$2"' \
            "$WORKLOAD" "$result" "$cmd" >"$WORK/foot.log" 2>&1 &
        pid=$!
        ;;
    kitty)
        kitty -o initial_window_width=200c -o initial_window_height=50c -o scrollback_lines=1000 \
            -o remember_window_size=no /bin/bash "$WORKLOAD" "$result" "$cmd" >"$WORK/kitty.log" 2>&1 &
        pid=$!
        ;;
    xterm)
        xterm -geometry 200x50 -sl 1000 -e /bin/bash "$WORKLOAD" "$result" "$cmd" \
            >"$WORK/xterm.log" 2>&1 &
        pid=$!
        ;;
    floor)
        "$ROOT/bench/vt/pty_floor.py" 200 50 "$cmd" >"$WORK/floor.out" 2>"$WORK/floor.log" || true
        echo "$(cat "$WORK/floor.out" 2>/dev/null || echo nan) 200x50"
        return
        ;;
    esac
    local waited=0
    until [ -e "$result" ] || [ "$waited" -ge 1800 ]; do
        sleep 0.1
        waited=$((waited + 1))
    done
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    if [ ! -e "$result" ] || grep -q '^timeout' "$result"; then
        echo "nan ?"
        return
    fi
    read -r start end rows cols <"$result"
    echo "$(echo "$end - $start" | bc) ${cols}x${rows}"
}

echo "machine: $(nproc) cores, $(awk '/MemTotal/ {printf "%.0f GiB", $2/1048576}' /proc/meminfo), load at start $(bench_load)"
echo "build: $BUILD ($BUILD_TYPE)"
echo "alacritty $(dpkg-query -W -f='${Version}' alacritty), st $(dpkg-query -W -f='${Version}' stterm), foot $(dpkg-query -W -f='${Version}' foot) (weston $(dpkg-query -W -f='${Version}' weston)), kitty $(dpkg-query -W -f='${Version}' kitty), xterm $(dpkg-query -W -f='${Version}' xterm), runs $RUNS, Xvfb, interleaved with rotated order"
# find reads the file system: one run first so every terminal finds it cached.
find /usr -type f >/dev/null 2>&1 || true

declare -A times size
read -r -a names <<<"$TERMINALS"
for run in $(seq 1 "$RUNS"); do
    # Rotate the order: run 1 starts with the first terminal, run 2 with the
    # second, and so on.
    mapfile -t order < <(bench_rotated $((run - 1)) "${names[@]}")
    for workload in $WORKLOADS; do
        case "$workload" in
        seq) cmd="seq 1 10000000" ;;
        cat) cmd="cat $WORK/colour.txt" ;;
        find) cmd="find /usr -type f" ;;
        esac
        for name in "${order[@]}"; do
            read -r t s <<<"$(run_one "$name" "$cmd")"
            times[$workload.$name]+="$t "
            size[$name]="$s"
        done
    done
    echo "run $run of $RUNS done (order ${order[*]}), load $(bench_load)"
done

for workload in $WORKLOADS; do
    best=""
    bestName=""
    for name in "${names[@]}"; do
        # shellcheck disable=SC2086 # one number per word
        read -r m lo hi <<<"$(printf '%s\n' ${times[$workload.$name]} | bench_stats)"
        printf '%-4s %-10s median %6.2f s  (min %.2f, max %.2f)  size %s  runs: %s\n' \
            "$workload" "$name" "$m" "$lo" "$hi" "${size[$name]}" "${times[$workload.$name]}"
        eval "median_${workload}_${name}=$m"
        case " $REFERENCES " in *" $name "*)
            if [ "$m" != nan ] && { [ -z "$best" ] || [ "$(echo "$m < $best" | bc)" = 1 ]; }; then
                best=$m
                bestName=$name
            fi
            ;;
        esac
    done
    floor="median_${workload}_floor"
    for name in kestrun vt_window; do
        v="median_${workload}_${name}"
        [ -n "${!v:-}" ] && [ "${!v}" != nan ] || continue
        [ -n "$best" ] && printf '%-4s %-10s / fastest reference (%s) = %.2f  (goal <= 0.9)\n' \
            "$workload" "$name" "$bestName" "$(echo "scale=4; ${!v} / $best" | bc)"
        [ -n "${!floor:-}" ] && [ "${!floor}" != nan ] &&
            printf '%-4s %-10s / floor = %.2f  (goal <= 1.25)\n' \
                "$workload" "$name" "$(echo "scale=4; ${!v} / ${!floor}" | bc)"
    done
done

# Start-up of the program to its first painted frame, timed from just before
# exec (the wall clock in bash's EPOCHREALTIME) to the moment the window's
# first frame was flushed (the program prints that moment when
# KESTRUN_REPORT_FIRST_FRAME is set, and ends right after with "quit"). Each
# run starts with an empty data folder, as a new user's first start does.
if [ -x "$KESTRUN" ]; then
    pf=()
    for _ in $(seq 1 "$RUNS"); do
        rm -rf "$WORK/ff-data"
        mkdir -p "$WORK/ff-data"
        (
            export KESTRUN_DATA_DIR="$WORK/ff-data" KESTRUN_REPORT_FIRST_FRAME=quit
            echo "launch-epoch-us ${EPOCHREALTIME/./}" >"$WORK/ff-launch.log"
            exec timeout 20 "$KESTRUN"
        ) >"$WORK/ff.log" 2>&1 || true
        launch_us=$(sed -n 's/^launch-epoch-us //p' "$WORK/ff-launch.log")
        frame_ms=$(sed -n 's/^first-frame-epoch-ms //p' "$WORK/ff.log")
        if [ -n "$frame_ms" ]; then
            pf+=("$((frame_ms - launch_us / 1000))")
        else
            pf+=(nan)
        fi
    done
    read -r m lo hi <<<"$(printf '%s\n' "${pf[@]}" | grep -v nan | bench_stats)"
    over=$(printf '%s\n' "${pf[@]}" | awk '$1 == "nan" || $1 > 300 {n++} END {print n + 0}')
    echo "kestrun first frame: median $m ms (min $lo, max $hi), $over of $RUNS over 300 ms  runs: ${pf[*]}"
    echo "  start-up steps of the last run:"
    sed -n 's/^start-up step /    /p' "$WORK/ff.log"
fi

# Start-up of the widget to its first painted frame (vt_window reports it).
ff=()
for _ in $(seq 1 "$RUNS"); do
    "$VT_WINDOW" --cols 200 --rows 50 --hold-ms 300 -- /bin/true >"$WORK/ff.log" 2>&1 || true
    ff+=("$(sed -n 's/.*first-frame \([0-9-]*\) ms.*/\1/p' "$WORK/ff.log")")
done
read -r m lo hi <<<"$(printf '%s\n' "${ff[@]}" | bench_stats)"
echo "vt_window first frame: median $m ms (min $lo, max $hi)  runs: ${ff[*]}"

"$VT_REPLAY"
