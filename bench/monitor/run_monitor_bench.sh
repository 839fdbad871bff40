#!/bin/bash
# What one open SSH tab costs through the server monitor: the CPU of the sshd
# process tree serving the connection (sshd, the shell, every command the
# monitor starts) and of the client, for
#   loop         Kestrun's monitor: a long-lived sh loop on one channel, top kept running on a second
#   per-command  the earlier design: a command channel per command, 6 per cycle
#   ssh-idle     an idle `ssh -tt` session of the OpenSSH client (no monitor)
# The variants run one at a time, interleaved, in an order rotated each round;
# each window is measured after a warm-up. Printed: median and range over the
# rounds, as % of one core.
#
#   bench/monitor/run_monitor_bench.sh BUILD_DIR [ROUNDS] [SECONDS]
#
# BUILD_DIR is a configured Release or RelWithDebInfo folder with the
# monitor_bench target built (never built here). Needs the sshd fixture
# (scripts/fixtures/sshd.sh start DIR) and its env file sourced; only that
# fixture's sshd may be serving connections meanwhile.
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/../.." && pwd)"
# shellcheck source=bench/lib/bench_common.sh
source "$ROOT/bench/lib/bench_common.sh"

bench_require_build "${1:-}" bench/monitor/monitor_bench
ROUNDS="${2:-5}"
WINDOW="${3:-30}"
WARMUP=6
BENCH="$BENCH_BUILD/bench/monitor/monitor_bench"
bench_fixture
PIDFILE="$(dirname "$KESTRUN_SSHD_LOG")/main.pid"
LISTENER="$(cat "$PIDFILE")"
TCK="$(getconf CLK_TCK)"
TMP="$(mktemp -d)"
trap 'rm -rf "$TMP"' EXIT
FIFO="$TMP/idle-input"
mkfifo "$FIFO"
exec 7<>"$FIFO"

# Ticks of a process and of its children that it waited for.
ticks_of() {
    awk '{ sub(/^.*\) /, ""); print $12 + $13 + $14 + $15 }' "/proc/$1/stat" 2>/dev/null || echo 0
}

descendants() {
    local pid kids
    kids="$(cat "/proc/$1/task/"*/children 2>/dev/null)"
    for pid in $kids; do
        echo "$pid"
        descendants "$pid"
    done
}

# The connection's whole tree below the listening sshd: live processes count
# their own time and that of the children they reaped.
server_ticks() {
    local sum=0 pid
    for pid in $(descendants "$LISTENER"); do
        sum=$((sum + $(ticks_of "$pid")))
    done
    echo "$sum"
}

start_variant() {
    case "$1" in
    loop | per-command)
        "$BENCH" "$1" >/dev/null 2>&1 &
        echo $!
        ;;
    ssh-idle)
        # Its input is a pipe that stays open and silent: an idle terminal.
        # ssh itself, not a function around it, so that $! is the client.
        ssh "${BENCH_SSH_OPTS[@]}" -p "$KESTRUN_SSHD_PORT" -tt -q "$BENCH_SSH_DEST" \
            <"$FIFO" >/dev/null 2>&1 &
        echo $!
        ;;
    esac
}

declare -A SERVER CLIENT
VARIANTS=(loop per-command ssh-idle)
for ((round = 0; round < ROUNDS; round++)); do
    mapfile -t order < <(bench_rotated "$round" "${VARIANTS[@]}")
    for variant in "${order[@]}"; do
        [ -z "$(descendants "$LISTENER")" ] || { echo "another connection is being served" >&2; exit 1; }
        pid="$(start_variant "$variant")"
        sleep "$WARMUP"
        s0="$(server_ticks)"
        c0="$(ticks_of "$pid")"
        sleep "$WINDOW"
        s1="$(server_ticks)"
        c1="$(ticks_of "$pid")"
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
        # Let the server side of the connection end before the next variant.
        for _ in $(seq 50); do [ -z "$(descendants "$LISTENER")" ] && break; sleep 0.2; done
        server="$(awk -v d=$((s1 - s0)) -v t="$TCK" -v w="$WINDOW" 'BEGIN { printf "%.2f", 100 * d / t / w }')"
        client="$(awk -v d=$((c1 - c0)) -v t="$TCK" -v w="$WINDOW" 'BEGIN { printf "%.2f", 100 * d / t / w }')"
        echo "round $((round + 1)) $variant: server $server % client $client %" >&2
        SERVER[$variant]+="$server "
        CLIENT[$variant]+="$client "
    done
done

printf '%-12s %-26s %-26s\n' "variant" "server % of a core" "client % of a core"
for variant in "${VARIANTS[@]}"; do
    printf '%-12s %-26s %-26s\n' "$variant" "$(echo "${SERVER[$variant]}" | bench_summary 2)" \
        "$(echo "${CLIENT[$variant]}" | bench_summary 2)"
done
echo "median (min-max) of $ROUNDS rounds of ${WINDOW} s each, interleaved and rotated"
