#!/usr/bin/env bash
# Memory of scroll-back: the Kestrun program with one local-shell tab, its
# resident (RSS) and proportional (PSS) size read from /proc/PID/smaps_rollup
# while the tab is empty, then again after the shell printed 10,000 lines of
# coloured text (120 characters each) into it. The difference is what the
# lines cost. The terminal keeps the newest lines up to its scroll-back limit
# (printed with the results), so the lines above that limit are gone.
#
#   bench/vt/run_memory_bench.sh BUILD_DIR        (RUNS=3)
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/../.." && pwd)"
# shellcheck source=bench/lib/bench_common.sh
source "$ROOT/bench/lib/bench_common.sh"
RUNS="${RUNS:-3}"
LINES_PRINTED="${LINES_PRINTED:-10000}"
bench_require_build "${1:-}" src/app/kestrun
KESTRUN="$BENCH_BUILD/src/app/kestrun"
WORK="$(mktemp -d /tmp/kestrun-memory-bench.XXXXXX)"
DISPLAY_NUM="${BENCH_DISPLAY:-:95}"

for p in xvfb xdotool; do
    dpkg -s "$p" >/dev/null 2>&1 || {
        echo "installing $p"
        DEBIAN_FRONTEND=noninteractive apt-get install -y -q "$p" >/dev/null
    }
done
Xvfb "$DISPLAY_NUM" -screen 0 2560x1600x24 -nolisten tcp >"$WORK/xvfb.log" 2>&1 &
XVFB_PID=$!
cleanup() {
    kill "$XVFB_PID" 2>/dev/null || true
    rm -rf "$WORK"
}
trap cleanup EXIT
export DISPLAY="$DISPLAY_NUM" QT_QPA_PLATFORM=xcb
sleep 1

# kib PID FIELD: a field of smaps_rollup in KiB.
kib() { awk -v f="$2:" '$1 == f { print $2 }' "/proc/$1/smaps_rollup"; }

echo "machine: $(nproc) cores, $(awk '/MemTotal/ {printf "%.0f GiB", $2/1048576}' /proc/meminfo)"
echo "build: $BENCH_BUILD ($BENCH_BUILD_TYPE); $LINES_PRINTED lines printed; runs $RUNS"
rss=()
pss=()
for run in $(seq 1 "$RUNS"); do
    home="$WORK/home"
    rm -rf "$home" "$WORK/data" "$WORK/go" "$WORK/done"
    mkdir -p "$home" "$WORK/data"
    cat >"$home/.bashrc" <<EOF
until [ -e "$WORK/go" ]; do sleep 0.05; done
awk 'BEGIN { for (i = 1; i <= $LINES_PRINTED; i++) {
    printf "\033[3%dm%06d \033[1m", i % 8, i
    for (j = 0; j < 22; j++) printf "word "
    printf "\033[0m tail\n" } }'
touch "$WORK/done"
exec cat >/dev/null
EOF
    KESTRUN_OPEN_LOCAL_TAB=1 KESTRUN_DATA_DIR="$WORK/data" KESTRUN_API_URL=http://127.0.0.1:9 \
        HOME="$home" "$KESTRUN" >"$WORK/kestrun.log" 2>&1 &
    pid=$!
    win=""
    for _ in $(seq 1 400); do
        win=$(xdotool search --onlyvisible --pid "$pid" 2>/dev/null | tail -1) && [ -n "$win" ] && break
        sleep 0.025
    done
    [ -n "$win" ] && xdotool windowmove "$win" 0 0 windowsize "$win" 1515 1415 2>/dev/null || true
    # The tab, its shell and the first frames settle before the first reading.
    sleep 4
    rss0=$(kib "$pid" Rss)
    pss0=$(kib "$pid" Pss)
    touch "$WORK/go"
    for _ in $(seq 1 600); do
        [ -e "$WORK/done" ] && break
        sleep 0.05
    done
    sleep 3
    rss1=$(kib "$pid" Rss)
    pss1=$(kib "$pid" Pss)
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    rss+=("$(awk -v a="$rss0" -v b="$rss1" 'BEGIN { printf "%.2f", (b - a) / 1024 }')")
    pss+=("$(awk -v a="$pss0" -v b="$pss1" 'BEGIN { printf "%.2f", (b - a) / 1024 }')")
    echo "run $run: empty tab RSS $((rss0 / 1024)) MiB PSS $((pss0 / 1024)) MiB; after the lines RSS $((rss1 / 1024)) MiB PSS $((pss1 / 1024)) MiB"
done
scrollback=$(sed -n 's/.*DefaultScrollback = \([0-9]*\);.*/\1/p' "$ROOT/src/vt/terminal_model.h" | head -1)
echo "scroll-back limit: ${scrollback:-?} lines (the tab keeps at most that many of the $LINES_PRINTED)"
echo "RSS delta: median $(printf '%s\n' "${rss[@]}" | bench_summary) MiB  runs: ${rss[*]}"
echo "PSS delta: median $(printf '%s\n' "${pss[@]}" | bench_summary) MiB  runs: ${pss[*]}"
