#!/usr/bin/env bash
# SFTP download and upload through Kestrun's SftpClient against OpenSSH's
# sftp on the fixture sshd, interleaved run by run, and the event loop's
# lateness during Kestrun's downloads. Prints per-run figures, medians,
# spread (min-max) and the speed ratio Kestrun/OpenSSH per direction (above
# 1.0 means Kestrun is faster).
#
#   bench/ssh/run_sftp_bench.sh [BUILD_DIR]
#
# BUILD_DIR is a built Release or RelWithDebInfo folder holding
# bench/ssh/bench_sftp_throughput (default build/test), never built here. The
# script starts its own fixture sshd under BUILD_DIR/bench-fixtures and stops
# it again. SIZE_MB (512) and RUNS (7) can be set in the environment;
# WORK_DIR (default: a folder in /dev/shm) holds the local files.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
# shellcheck source=bench/lib/bench_common.sh
source "$root/bench/lib/bench_common.sh"
bench_require_build "${1:-$root/build/test}" bench/ssh/bench_sftp_throughput
build="$BENCH_BUILD"
bench="$build/bench/ssh/bench_sftp_throughput"
SIZE_MB="${SIZE_MB:-512}"
RUNS="${RUNS:-7}"
fixture="$build/bench-fixtures"
shm=/dev/shm
[ -d "$shm" ] && [ -w "$shm" ] || shm="${TMPDIR:-/tmp}"
work="${WORK_DIR:-$(mktemp -d "$shm/kestrun-sftp-bench.XXXXXX")}"
mkdir -p "$work"

"$root/scripts/fixtures/sshd.sh" start "$fixture" >/dev/null
bench_fixture "$fixture/sshd.env"
port="$KESTRUN_SSHD_PORT"
cleanup() {
    bench_ssh "rm -f bench-src.bin bench-up-openssh.bin bench-up-ours.bin" 2>/dev/null || true
    "$root/scripts/fixtures/sshd.sh" stop "$fixture" >/dev/null || true
    [ -n "${WORK_DIR:-}" ] || rm -rf "$work"
}
trap cleanup EXIT

# Only the figures; the layer's own log lines would drown them.
export QT_LOGGING_RULES="kestrun.*.info=false"

bytes=$((SIZE_MB * 1024 * 1024))
bench_ssh "head -c $bytes /dev/urandom > bench-src.bin"
head -c "$bytes" /dev/urandom >"$work/local-src.bin"
remote_src="$KESTRUN_SSHD_HOME/bench-src.bin"

openssh_get() { printf 'get %s %s\n' "$remote_src" "$work/get.bin" |
    sftp -q -b - "${BENCH_SSH_OPTS[@]}" -P "$port" "$BENCH_SSH_DEST"; }
openssh_put() { printf 'put %s bench-up-openssh.bin\n' "$work/local-src.bin" |
    sftp -q -b - "${BENCH_SSH_OPTS[@]}" -P "$port" "$BENCH_SSH_DEST"; }
ours() { "$bench" "$@" >"$work/ours.log" || {
    cat "$work/ours.log" >&2
    return 1
}; }
ours_get() {
    ours get "$remote_src" "$work/get.bin"
    grep -o 'loop_p99_ms=[0-9.]*' "$work/ours.log" | cut -d= -f2 >>"$work/p99"
    grep -o 'loop_max_ms=[0-9.]*' "$work/ours.log" | cut -d= -f2 >>"$work/max"
}
ours_put() { ours put "$work/local-src.bin" "$KESTRUN_SSHD_HOME/bench-up-ours.bin"; }
check_get() {
    cmp -s "$work/get.bin" "$work/expected.bin" || {
        echo "$1: the download differs from the source" >&2
        exit 1
    }
    rm -f "$work/get.bin"
}
check_put() {
    local sum
    sum=$(bench_ssh "sha256sum $1" | cut -d' ' -f1)
    [ "$sum" = "$local_sum" ] || {
        echo "$1: the upload differs from the source" >&2
        exit 1
    }
}

# The reference copy for the download checks comes through OpenSSH once.
openssh_get >/dev/null
mv "$work/get.bin" "$work/expected.bin"
[ "$(stat -c %s "$work/expected.bin")" = "$bytes" ] || {
    echo "the reference download is short" >&2
    exit 1
}
local_sum=$(sha256sum "$work/local-src.bin" | cut -d' ' -f1)
: >"$work/p99"
: >"$work/max"

echo "machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | xargs), load $(bench_load)"
echo "OpenSSH: $(ssh -V 2>&1); libssh $(dpkg-query -W -f='${Version}' libssh-4 2>/dev/null || echo '?')"
echo "file: $SIZE_MB MiB, $RUNS runs each, interleaved (the order alternates every run)"
og=() ug=() op=() up=()
for i in $(seq 1 "$RUNS"); do
    if [ $((i % 2)) = 1 ]; then
        og+=("$(bench_timed openssh_get)"); check_get openssh
        ug+=("$(bench_timed ours_get)"); check_get kestrun
        op+=("$(bench_timed openssh_put)")
        up+=("$(bench_timed ours_put)")
    else
        ug+=("$(bench_timed ours_get)"); check_get kestrun
        og+=("$(bench_timed openssh_get)"); check_get openssh
        up+=("$(bench_timed ours_put)")
        op+=("$(bench_timed openssh_put)")
    fi
    if [ "$i" = 1 ] || [ "$i" = "$RUNS" ]; then
        check_put bench-up-openssh.bin
        check_put bench-up-ours.bin
    fi
    echo "run $i: get openssh ${og[-1]} s, kestrun ${ug[-1]} s; put openssh ${op[-1]} s, kestrun ${up[-1]} s"
done

median() { printf '%s\n' "$@" | bench_median; }
lowest() { printf '%s\n' "$@" | bench_stats | cut -d' ' -f2; }
highest() { printf '%s\n' "$@" | bench_stats | cut -d' ' -f3; }
mibs() { awk -v n="$bytes" -v t="$1" 'BEGIN { printf "%.1f", n / 1048576 / t }'; }
line() { # label, times...
    local label="$1"
    shift
    printf '%-18s median %7.3f s (%6s MiB/s)  spread %s-%s s\n' "$label" "$(median "$@")" \
        "$(mibs "$(median "$@")")" "$(lowest "$@")" "$(highest "$@")"
}
echo
line "get OpenSSH" "${og[@]}"
line "get Kestrun" "${ug[@]}"
line "put OpenSSH" "${op[@]}"
line "put Kestrun" "${up[@]}"
ratio() { awk -v a="$(median "${@:2}")" -v b="$1" 'BEGIN { printf "%.2f", a / b }'; }
printf 'ratio Kestrun/OpenSSH (speed, medians): download %sx, upload %sx\n' \
    "$(ratio "$(median "${ug[@]}")" "${og[@]}")" "$(ratio "$(median "${up[@]}")" "${op[@]}")"
mapfile -t p99s <"$work/p99"
mapfile -t maxs <"$work/max"
printf 'event loop during Kestrun downloads (1 ms timer lateness): p99 median %s ms (spread %s-%s), worst single tick %s ms\n' \
    "$(median "${p99s[@]}")" "$(lowest "${p99s[@]}")" "$(highest "${p99s[@]}")" "$(highest "${maxs[@]}")"
