#!/usr/bin/env bash
# Terminal throughput side by side: the Kestrun terminal widget (vt_window),
# alacritty and st, each in a 200x50-cell window on one Xvfb display, running
# `seq 1 10000000` and `cat` of 100 MiB of coloured text until the command
# ends; then start-up to a visible window and resident memory with a full
# scroll-back; then the headless model replay. Medians of RUNS runs.
#
#   bench/vt/run_bench.sh [BUILD_DIR]      (RUNS=3 by default)
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/../.." && pwd)"
BUILD="${1:-$ROOT/build/bench}"
RUNS="${RUNS:-3}"
WORK="$(mktemp -d /tmp/kestrun-vt-bench.XXXXXX)"
DISPLAY_NUM="${BENCH_DISPLAY:-:93}"

need=()
for p in alacritty stterm xvfb xdotool bc libgl1-mesa-dri; do
    dpkg -s "$p" >/dev/null 2>&1 || need+=("$p")
done
if [ "${#need[@]}" -gt 0 ]; then
    echo "installing ${need[*]}"
    DEBIAN_FRONTEND=noninteractive apt-get install -y -q "${need[@]}" >/dev/null
fi

if [ ! -x "$BUILD/bench/vt/vt_window" ] || [ "${REBUILD:-1}" = 1 ]; then
    cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
    cmake --build "$BUILD" -j2 --target vt_window vt_replay >/dev/null
fi
VT_WINDOW="$BUILD/bench/vt/vt_window"
VT_REPLAY="$BUILD/bench/vt/vt_replay"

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

"$VT_REPLAY" --generate "$WORK/colour.txt" 100

# term_cmd NAME SHELL-COMMAND: the command line that runs SHELL-COMMAND in NAME.
term_cmd() {
    case "$1" in
    kestrun) echo "$VT_WINDOW --cols 200 --rows 50 -- /bin/sh -c" ;;
    alacritty) echo "alacritty -o window.dimensions.columns=200 -o window.dimensions.lines=50 -e /bin/sh -c" ;;
    st) echo "stterm -g 200x50 -e /bin/sh -c" ;;
    esac
}

now() { date +%s.%N; }
median() { sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

# Wall time from launching the terminal to its exit (it exits with the command).
time_run() {
    local name="$1" cmd="$2" t0 t1
    t0=$(now)
    # shellcheck disable=SC2046
    $(term_cmd "$name") "$cmd" >"$WORK/$name.out" 2>"$WORK/$name.err"
    t1=$(now)
    echo "$t1 - $t0" | bc
}

# Seconds until the terminal's window is mapped (a first frame is on its way).
startup() {
    local name="$1" t0 pid t
    t0=$(now)
    # shellcheck disable=SC2046
    $(term_cmd "$name") "sleep 5" >/dev/null 2>&1 &
    pid=$!
    t=""
    while kill -0 "$pid" 2>/dev/null; do
        if xdotool search --onlyvisible --pid "$pid" >/dev/null 2>&1; then
            t=$(echo "$(now) - $t0" | bc)
            break
        fi
        sleep 0.005
    done
    [ -n "$t" ] || t="nan" # the window never appeared (or carried no _NET_WM_PID)
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    echo "$t"
}

# Resident memory (MiB) once 20000 lines have gone through the scroll-back.
memory() {
    local name="$1" pid rss
    rm -f "$WORK/mem.mark"
    # shellcheck disable=SC2046
    $(term_cmd "$name") "seq 1 20000; touch $WORK/mem.mark; sleep 4" >/dev/null 2>&1 &
    pid=$!
    until [ -e "$WORK/mem.mark" ] || ! kill -0 "$pid" 2>/dev/null; do sleep 0.05; done
    sleep 1
    rss=$(awk '/VmRSS/ {print $2}' "/proc/$pid/status" 2>/dev/null || echo 0)
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    echo "scale=1; $rss / 1024" | bc
}

echo "machine: $(nproc) cores, $(awk '/MemTotal/ {printf "%.0f GiB", $2/1048576}' /proc/meminfo), load $(cut -d' ' -f1-3 /proc/loadavg)"
echo "alacritty $(dpkg-query -W -f='${Version}' alacritty), st $(dpkg-query -W -f='${Version}' stterm), runs $RUNS, window 200x50 cells, Xvfb"
declare -A result
for workload in seq cat; do
    case "$workload" in
    seq) cmd="seq 1 10000000" ;;
    cat) cmd="cat $WORK/colour.txt" ;;
    esac
    for name in kestrun alacritty st; do
        times=()
        for _ in $(seq 1 "$RUNS"); do
            times+=("$(time_run "$name" "$cmd")")
        done
        m=$(printf '%s\n' "${times[@]}" | median)
        result[$workload.$name]=$m
        extra=""
        [ "$name" = kestrun ] && extra="
         last kestrun run: $(grep -A1 '^kestrun' "$WORK/kestrun.out" | sed 's/^kestrun *//; s/^ *//' | paste -sd' ')"
        printf '%-6s %-10s median %7.2f s   runs: %s%s\n' "$workload" "$name" "$m" "${times[*]}" "$extra"
    done
    best=$(printf '%s\n' "${result[$workload.alacritty]}" "${result[$workload.st]}" | sort -g | head -1)
    printf '%-6s kestrun / fastest reference = %.2f  (goal <= 0.75)\n' "$workload" \
        "$(echo "scale=4; ${result[$workload.kestrun]} / $best" | bc)"
done

for name in kestrun alacritty st; do
    s=()
    for _ in $(seq 1 "$RUNS"); do s+=("$(startup "$name")"); done
    printf 'startup %-10s median %.3f s (window mapped)   memory after 20000 lines: %s MiB\n' \
        "$name" "$(printf '%s\n' "${s[@]}" | median)" "$(memory "$name")"
done

"$VT_REPLAY"
