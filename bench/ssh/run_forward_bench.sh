#!/usr/bin/env bash
# Throughput of a local port forward: Kestrun's (bench_port_forward, over
# its SSH layer) against OpenSSH's `ssh -N -L`, both to the fixture sshd
# with the same RSA key, interleaved run by run (the order swapped every
# run). Each run moves SIZE_MB through the forward to a loopback nc on the
# server's side (upload), then back from one (download); the time is from
# the client's start until the far end has everything, the same for both.
# Prints per-run figures, medians, spread (min-max) and the speed ratio
# Kestrun/OpenSSH (above 1.0 means Kestrun is faster).
#
#   bench/ssh/run_forward_bench.sh [BUILD_DIR]
#
# BUILD_DIR is a built Release or RelWithDebInfo folder holding
# bench/ssh/bench_port_forward (default build/test), never built here. The
# script starts its own fixture sshd under BUILD_DIR/bench-forward-fixtures
# and stops it again. SIZE_MB (1024) and RUNS (5) can be set.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
# shellcheck source=bench/lib/bench_common.sh
source "$root/bench/lib/bench_common.sh"
bench_require_build "${1:-$root/build/test}" bench/ssh/bench_port_forward
build="$BENCH_BUILD"
bench="$build/bench/ssh/bench_port_forward"
SIZE_MB="${SIZE_MB:-1024}"
RUNS="${RUNS:-5}"
bytes=$((SIZE_MB * 1024 * 1024))
fixture="$build/bench-forward-fixtures"
work="$(mktemp -d "${TMPDIR:-/tmp}/kestrun-forward-bench.XXXXXX")"

listening() { ss -Hltn "sport = :$1" | grep -q .; }
free_port() {
    local p
    for _ in $(seq 1 200); do
        p=$((20000 + RANDOM % 40000))
        listening "$p" || {
            echo "$p"
            return 0
        }
    done
    return 1
}
wait_listening() {
    for _ in $(seq 1 200); do
        listening "$1" && return 0
        sleep 0.05
    done
    echo "nothing listens on port $1" >&2
    return 1
}

"$root/scripts/fixtures/sshd.sh" start "$fixture" >/dev/null
bench_fixture "$fixture/sshd.env"
ours_pid="" openssh_pid=""
cleanup() {
    exec 3>&- 2>/dev/null || true
    [ -z "$ours_pid" ] || wait "$ours_pid" 2>/dev/null || true
    [ -z "$openssh_pid" ] || kill "$openssh_pid" 2>/dev/null || true
    "$root/scripts/fixtures/sshd.sh" stop "$fixture" >/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
export QT_LOGGING_RULES="kestrun.*.info=false"

sink=$(free_port)
# OpenSSH's forward.
openssh_port=$(free_port)
bench_ssh -N -o ExitOnForwardFailure=yes -L "$openssh_port:127.0.0.1:$sink" -- &
openssh_pid=$!
wait_listening "$openssh_port"
# Kestrun's: it serves until its standard input closes (opened after ssh
# started, so that only this script holds the writing end).
mkfifo "$work/in"
"$bench" "$sink" <"$work/in" >"$work/ours.out" &
ours_pid=$!
exec 3>"$work/in"
for _ in $(seq 1 200); do
    grep -q '^listening' "$work/ours.out" 2>/dev/null && break
    sleep 0.05
done
ours_port=$(sed -n 's/^listening //p' "$work/ours.out")
[ -n "$ours_port" ] || {
    echo "bench_port_forward did not start" >&2
    exit 1
}

# upload PORT: SIZE_MB into the forward; the far end counts what it got.
upload() {
    nc -l 127.0.0.1 "$sink" </dev/null 3>&- | wc -c >"$work/count" &
    local far=$!
    wait_listening "$sink"
    local t0 t1
    t0=$(bench_now)
    head -c "$bytes" /dev/zero | nc -N 127.0.0.1 "$1"
    wait "$far"
    t1=$(bench_now)
    [ "$(cat "$work/count")" = "$bytes" ] || {
        echo "upload through port $1: $(cat "$work/count") of $bytes bytes arrived" >&2
        exit 1
    }
    bench_elapsed "$t0" "$t1"
}
# download PORT: SIZE_MB out of the forward.
download() {
    head -c "$bytes" /dev/zero | nc -N -l 127.0.0.1 "$sink" 3>&- &
    local far=$!
    wait_listening "$sink"
    local t0 t1 got
    t0=$(bench_now)
    got=$(nc 127.0.0.1 "$1" </dev/null | wc -c)
    t1=$(bench_now)
    wait "$far" || true
    [ "$got" = "$bytes" ] || {
        echo "download through port $1: $got of $bytes bytes arrived" >&2
        exit 1
    }
    bench_elapsed "$t0" "$t1"
}

echo "machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | xargs), load $(cut -d' ' -f1-3 /proc/loadavg)"
echo "OpenSSH: $(ssh -V 2>&1); libssh $(dpkg-query -W -f='${Version}' libssh-4 2>/dev/null || echo '?')"
echo "$SIZE_MB MiB each way, $RUNS runs, interleaved (the order alternates every run)"
ou=() ku=() od=() kd=()
for i in $(seq 1 "$RUNS"); do
    if [ $((i % 2)) = 1 ]; then
        ou+=("$(upload "$openssh_port")")
        ku+=("$(upload "$ours_port")")
        od+=("$(download "$openssh_port")")
        kd+=("$(download "$ours_port")")
    else
        ku+=("$(upload "$ours_port")")
        ou+=("$(upload "$openssh_port")")
        kd+=("$(download "$ours_port")")
        od+=("$(download "$openssh_port")")
    fi
    echo "run $i: upload openssh ${ou[-1]} s, kestrun ${ku[-1]} s; download openssh ${od[-1]} s, kestrun ${kd[-1]} s"
done

median() { printf '%s\n' "$@" | bench_median; }
lowest() { printf '%s\n' "$@" | bench_stats | cut -d' ' -f2; }
highest() { printf '%s\n' "$@" | bench_stats | cut -d' ' -f3; }
mibs() { awk -v n="$bytes" -v t="$1" 'BEGIN { printf "%.1f", n / 1048576 / t }'; }
line() {
    local label="$1"
    shift
    printf '%-20s median %7.3f s (%6s MiB/s)  spread %s-%s s\n' "$label" "$(median "$@")" \
        "$(mibs "$(median "$@")")" "$(lowest "$@")" "$(highest "$@")"
}
echo
line "upload OpenSSH" "${ou[@]}"
line "upload Kestrun" "${ku[@]}"
line "download OpenSSH" "${od[@]}"
line "download Kestrun" "${kd[@]}"
ratio() { awk -v a="$(median "${@:2}")" -v b="$1" 'BEGIN { printf "%.2f", a / b }'; }
printf 'ratio Kestrun/OpenSSH (speed, medians): upload %sx, download %sx\n' \
    "$(ratio "$(median "${ku[@]}")" "${ou[@]}")" "$(ratio "$(median "${kd[@]}")" "${od[@]}")"
exec 3>&-
wait "$ours_pid"
ours_pid=""
tail -1 "$work/ours.out"
