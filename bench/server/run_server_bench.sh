#!/usr/bin/env bash
# kestrun-server against an older build of it, run by run: sync throughput
# at 64 connections on SQLite and PostgreSQL, logins while 1,000 idle and 100
# slow connections are held, and logins and uploads beside 200 open AI
# streams.
#
#   bench/server/run_server_bench.sh BUILD_DIR OLD_BUILD_DIR [RESULTS_DIR]
#
# BUILD_DIR is a built Release or RelWithDebInfo folder with bench_server,
# kestrun-server and fake_ai_backend; OLD_BUILD_DIR one (of the older
# source) with kestrun-server. Neither is configured or built here. The same
# bench_server drives both servers, with the same fake AI backend (the one in
# BUILD_DIR). RUNS (5), PHASES ("sync crowd ai"), USERS (64), RECORDS (200),
# THREADS (64), LOGINS (10), PROBES (10) and TIMEOUT (5 s) can be set.
#
# Fairness: each phase runs both servers RUNS times, the order swapped every
# run, so a busy moment of the shared machine does not land on one side; the
# load average is recorded before every run. Printed: median (min-max) per
# side and the ratio of the medians, new / old.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
# shellcheck source=bench/lib/bench_common.sh
source "$root/bench/lib/bench_common.sh"
if [ $# -lt 2 ]; then
    echo "usage: $0 BUILD_DIR OLD_BUILD_DIR [RESULTS_DIR]   (built Release or RelWithDebInfo folders)" >&2
    exit 2
fi
bench_require_build "$2" server/kestrun-server
old_server="$BENCH_BUILD/server/kestrun-server"
bench_require_build "$1" bench/server/bench_server server/kestrun-server server/tests/fake_ai_backend
bench="$BENCH_BUILD/bench/server/bench_server"
new_server="$BENCH_BUILD/server/kestrun-server"
RUNS="${RUNS:-5}"
PHASES="${PHASES:-sync crowd ai}"
USERS="${USERS:-64}"
RECORDS="${RECORDS:-200}"
THREADS="${THREADS:-64}"
LOGINS="${LOGINS:-10}"
PROBES="${PROBES:-10}"
TIMEOUT="${TIMEOUT:-5}"
out="${3:-$(mktemp -d /tmp/kestrun-server-bench-XXXXXX)}"
mkdir -p "$out"
echo "results in $out"

pg_dir=""
stop_pg() { [ -z "$pg_dir" ] || "$root/scripts/fixtures/postgres.sh" stop "$pg_dir" >/dev/null 2>&1 || true; }
trap stop_pg EXIT
if [[ " $PHASES " == *" sync "* ]]; then
    pg_dir="$(mktemp -d /tmp/kestrun-bench-pg-XXXXXX)"
    "$root/scripts/fixtures/postgres.sh" start "$pg_dir" >/dev/null
    set -a
    # shellcheck disable=SC1091
    source "$pg_dir/postgres.env"
    set +a
fi

# run PHASE SIDE RUN ARGS...: one bench_server run; its RESULT lines are
# appended to $out/PHASE.SIDE.KEY, its whole output kept in $out/PHASE.log.
run() {
    local phase="$1" side="$2" n="$3" server log
    shift 3
    server="$old_server"
    [ "$side" = new ] && server="$new_server"
    echo "$n $side $(bench_load)" >>"$out/$phase.load"
    log="$out/$phase.$side.$n.log"
    "$bench" --server "$server" "$@" >"$log" 2>&1 || echo "bench_server failed ($phase $side run $n, see $log)" >&2
    awk '/^RESULT / { print $3 >> (dir "/" phase "." side "." $2) }' \
        dir="$out" phase="$phase" side="$side" "$log"
    echo "  $phase run $n $side: $(grep -v '^RESULT' "$log" | sed -n '2,$p' | tr -s ' ' | paste -sd' ' | cut -c1-200)"
}

phase_args() {
    case "$1" in
    sqlite) echo "--db sqlite --users $USERS --records $RECORDS --threads $THREADS --runs 1" ;;
    postgres) echo "--db postgres --users $USERS --records $RECORDS --threads $THREADS --runs 1" ;;
    crowd) echo "--db sqlite --users 2 --runs 0 --idle 1000 --slow 100 --logins $LOGINS --timeout $TIMEOUT" ;;
    ai) echo "--db sqlite --users 2 --runs 0 --ai-streams 200 --probes $PROBES --timeout $TIMEOUT" ;;
    esac
}

phases=()
for p in $PHASES; do
    case "$p" in
    sync) phases+=(sqlite postgres) ;;
    crowd | ai) phases+=("$p") ;;
    *) echo "unknown phase $p" >&2 && exit 2 ;;
    esac
done
for phase in "${phases[@]}"; do
    echo "$phase: $(date -u +%H:%M:%S) UTC, load $(bench_load)"
    for ((n = 0; n < RUNS; n++)); do
        for side in $(bench_rotated "$n" old new); do
            # shellcheck disable=SC2046
            run "$phase" "$side" "$n" $(phase_args "$phase")
        done
    done
done
echo "end: $(date -u +%H:%M:%S) UTC, load $(bench_load)"

echo
echo "| phase | figure | old | new | new / old | load (1 min) during |"
echo "|---|---|---|---|---|---|"
for phase in "${phases[@]}"; do
    load="$(cut -d' ' -f3 "$out/$phase.load" | bench_summary 1)"
    for f in "$out/$phase".new.*; do
        key="${f##*.}"
        [ -f "$out/$phase.old.$key" ] || continue
        o="$(bench_summary 3 <"$out/$phase.old.$key")"
        n="$(bench_summary 3 <"$f")"
        ratio="$(bench_ratio "$(bench_median <"$f")" "$(bench_median <"$out/$phase.old.$key")" 2>/dev/null || echo -)"
        echo "| $phase | $key | $o | $n | $ratio | $load |"
    done
done
