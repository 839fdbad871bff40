#!/usr/bin/env bash
# Memory of many panes: the Kestrun program with 10 tabs of 2 local-shell
# panes each (20 shells), its resident (RSS) and proportional (PSS) size read
# from /proc/PID/smaps_rollup once every pane is open and idle, and again
# after every shell printed 20,000 lines of coloured text (120 characters
# each). The same 20 shells as 20 tabs of one pane are measured in the same
# runs, the two layouts taking turns in a rotated order, so the cost of the
# splits themselves shows beside the cost of the sessions. Goal: at most
# 200 MiB RSS with the 10 × 2 panes full.
#
#   bench/panes/run_panes_memory_bench.sh BUILD_DIR        (RUNS=5)
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/../.." && pwd)"
# shellcheck source=bench/lib/bench_common.sh
source "$ROOT/bench/lib/bench_common.sh"
RUNS="${RUNS:-5}"
LINES_PRINTED="${LINES_PRINTED:-20000}"
bench_require_build "${1:-}" src/app/kestrun
KESTRUN="$BENCH_BUILD/src/app/kestrun"
WORK="$(mktemp -d /tmp/kestrun-panes-bench.XXXXXX)"
DISPLAY_NUM="${BENCH_DISPLAY:-:96}"
SHELLS=20

for p in xvfb xdotool; do
    dpkg -s "$p" >/dev/null 2>&1 || {
        echo "installing $p"
        DEBIAN_FRONTEND=noninteractive apt-get install -y -q "$p" >/dev/null
    }
done
Xvfb "$DISPLAY_NUM" -screen 0 2560x1600x24 -nolisten tcp >"$WORK/xvfb.log" 2>&1 &
XVFB_PID=$!
APP_PID=""
cleanup() {
    [ -n "$APP_PID" ] && kill "$APP_PID" 2>/dev/null || true
    kill "$XVFB_PID" 2>/dev/null || true
    rm -rf "$WORK"
}
trap cleanup EXIT
export DISPLAY="$DISPLAY_NUM" QT_QPA_PLATFORM=xcb
sleep 1

# kib PID FIELD: a field of smaps_rollup in KiB.
kib() { awk -v f="$2:" '$1 == f { print $2 }' "/proc/$1/smaps_rollup"; }
mib() { awk -v k="$1" 'BEGIN { printf "%.1f", k / 1024 }'; }

# measure LAYOUT ("10x2" or "20x1"): prints "RSS0 PSS0 RSS1 PSS1" in KiB.
measure() {
    local tabs panes home pid win n
    case "$1" in
    10x2) tabs=10 panes=2 ;;
    20x1) tabs=20 panes=1 ;;
    esac
    home="$WORK/home"
    rm -rf "$home" "$WORK/data" "$WORK/go" "$WORK"/done.*
    mkdir -p "$home" "$WORK/data"
    cat >"$home/.bashrc" <<RC
until [ -e "$WORK/go" ]; do sleep 0.05; done
awk 'BEGIN { for (i = 1; i <= $LINES_PRINTED; i++) {
    printf "\033[3%dm%06d \033[1m", i % 8, i
    for (j = 0; j < 22; j++) printf "word "
    printf "\033[0m tail\n" } }'
touch "$WORK/done.\$\$"
exec cat >/dev/null
RC
    KESTRUN_OPEN_LOCAL_TAB=$tabs KESTRUN_OPEN_LOCAL_PANES=$panes KESTRUN_DATA_DIR="$WORK/data" \
        KESTRUN_API_URL=http://127.0.0.1:9 HOME="$home" "$KESTRUN" >"$WORK/kestrun.log" 2>&1 &
    pid=$!
    APP_PID=$pid
    win=""
    for _ in $(seq 1 400); do
        win=$(xdotool search --onlyvisible --pid "$pid" 2>/dev/null | tail -1) && [ -n "$win" ] && break
        sleep 0.025
    done
    [ -n "$win" ] && xdotool windowmove "$win" 0 0 windowsize "$win" 1515 1415 2>/dev/null || true
    # Every pane, its shell and the first frames settle before the first reading.
    sleep 5
    local rss0 pss0 rss1 pss1
    rss0=$(kib "$pid" Rss)
    pss0=$(kib "$pid" Pss)
    touch "$WORK/go"
    for _ in $(seq 1 2400); do
        n=$(find "$WORK" -maxdepth 1 -name 'done.*' | wc -l)
        [ "$n" -ge "$SHELLS" ] && break
        sleep 0.05
    done
    [ "$n" -ge "$SHELLS" ] || echo "only $n of $SHELLS shells finished printing" >&2
    sleep 3
    rss1=$(kib "$pid" Rss)
    pss1=$(kib "$pid" Pss)
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    APP_PID=""
    echo "$rss0 $pss0 $rss1 $pss1"
}

echo "machine: $(nproc) cores, $(awk '/MemTotal/ {printf "%.0f GiB", $2/1048576}' /proc/meminfo); load $(bench_load)"
echo "build: $BENCH_BUILD ($BENCH_BUILD_TYPE); $SHELLS local shells, $LINES_PRINTED lines each; runs $RUNS"
declare -A idle_rss idle_pss full_rss full_pss
for run in $(seq 1 "$RUNS"); do
    for layout in $(bench_rotated "$run" 10x2 20x1); do
        read -r r0 p0 r1 p1 <<<"$(measure "$layout")"
        idle_rss[$layout]+="$(mib "$r0") "
        idle_pss[$layout]+="$(mib "$p0") "
        full_rss[$layout]+="$(mib "$r1") "
        full_pss[$layout]+="$(mib "$p1") "
        echo "run $run $layout: idle RSS $(mib "$r0") PSS $(mib "$p0") MiB; after the lines RSS $(mib "$r1") PSS $(mib "$p1") MiB"
    done
done
scrollback=$(sed -n 's/.*DefaultScrollback = \([0-9]*\);.*/\1/p' "$ROOT/src/vt/terminal_model.h" | head -1)
echo "scroll-back limit: ${scrollback:-?} lines per pane"
for layout in 10x2 20x1; do
    echo "$layout idle: RSS $(echo "${idle_rss[$layout]}" | bench_summary 1) MiB, PSS $(echo "${idle_pss[$layout]}" | bench_summary 1) MiB"
    echo "$layout full: RSS $(echo "${full_rss[$layout]}" | bench_summary 1) MiB, PSS $(echo "${full_pss[$layout]}" | bench_summary 1) MiB"
done
