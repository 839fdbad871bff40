#!/usr/bin/env bash
# 64 MiB each way: Kestrun's session (bench_zmodem: sz/rz in the SSH tab)
# against lrzsz on both ends piped through OpenSSH `ssh` to the same fixture
# sshd, once over a pipe (`ssh -T`) and once through a server-side terminal
# (`ssh -e none -tt`), with the same block size, interleaved run by run. Prints
# per-run seconds, then median and spread (min-max) and the ratio
# (lrzsz's time / Kestrun's: above 1.0 means Kestrun is faster).
# Kestrun's time runs from the typed command to the end of the exchange;
# lrzsz's includes ssh's connect and login, measured separately (`ssh true`)
# and subtracted.
#
#   bench/zmodem/run_zmodem_bench.sh [BUILD_DIR]
#
# MIB (64), RUNS (5) and BLOCKS ("1024 8192") can be set in the environment.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
# shellcheck source=bench/lib/bench_common.sh
source "$root/bench/lib/bench_common.sh"
bench_require_build "${1:-$root/build/test}" bench/zmodem/bench_zmodem
build="$BENCH_BUILD"
bench="$build/bench/zmodem/bench_zmodem"
MIB="${MIB:-64}"
RUNS="${RUNS:-5}"
BLOCKS="${BLOCKS:-1024 8192}"
fixture="$build/bench-fixtures-zmodem"
work="$(mktemp -d "${TMPDIR:-/tmp}/kestrun-zmodem-bench.XXXXXX")"

"$root/scripts/fixtures/sshd.sh" start "$fixture" >/dev/null
bench_fixture "$fixture/sshd.env"
host="$KESTRUN_SSHD_HOST"
port="$KESTRUN_SSHD_PORT"
user="$KESTRUN_SSHD_USER"
remote() { bench_ssh -- "$@"; }
cleanup() {
    remote "rm -rf zbench" 2>/dev/null || true
    "$root/scripts/fixtures/sshd.sh" stop "$fixture" >/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
export QT_LOGGING_RULES="kestrun.*.debug=false;kestrun.*.info=false;kestrun.*.warning=false"

remote "mkdir -p zbench/in && head -c $((MIB << 20)) /dev/urandom > zbench/src.bin"
rdir="$KESTRUN_SSHD_HOME/zbench"
mkdir -p "$work/up" "$work/down"
head -c $((MIB << 20)) /dev/urandom >"$work/up/src.bin"
mkfifo "$work/pipe"
echo "file: $MIB MiB of random bytes each way"

same() { cmp -s "$1" "$2" || { echo "MISMATCH: $1 $2" >&2; exit 1; }; }
ours() { # down|up -> seconds
    local dir="$work/down"
    [ "$1" = up ] && dir="$work/up"
    "$bench" "$host" "$port" "$user" "$KESTRUN_SSHD_PASSWORD" "$rdir" "$dir" "$block" \
        "$1:src.bin" | sed -nE 's/.*seconds=([0-9.]+).*/\1/p'
}
stats() { # median min max of the arguments, to two places
    local m lo hi
    read -r m lo hi <<<"$(printf '%s\n' "$@" | bench_stats)"
    printf '%.2f %.2f %.2f' "$m" "$lo" "$hi"
}

# lrzsz's reference runs both ways OpenSSH can carry it: over a plain pipe
# (`ssh -T`, no terminal on the server) and through a pseudo-terminal on the
# server (`ssh -e none -tt`), which is the path every transfer inside a
# terminal tab takes, ours included. Each run takes the three in turn, the
# order rotated run by run; every reference time has its own login time
# (`ssh [-tt] true`) taken off.
remote_tty() { bench_ssh -e none -tt -- "$@"; }
declare -A times
# lrzsz DIRECTION PATH: one reference transfer, its seconds on stdout.
# shellcheck disable=SC2094 # the fifo joins sz's and rz's other ends
lrzsz() { # down|up pipe|pty
    local t0 t1 tl0 tl1 via=remote
    [ "$2" = pty ] && via=remote_tty
    tl0=$(bench_now); $via true </dev/null >/dev/null; tl1=$(bench_now)
    t0=$(bench_now)
    if [ "$1" = down ]; then
        $via "cd zbench && exec sz $eight src.bin" <"$work/pipe" |
            (cd "$work/down" && exec rz -q) >"$work/pipe"
    else
        $via "cd zbench/in && exec rz -q" <"$work/pipe" |
            sz -q $eight "$work/up/src.bin" >"$work/pipe"
    fi
    t1=$(bench_now)
    echo "$t1 - $t0 - ($tl1 - $tl0)" | bc -l
}

for block in $BLOCKS; do
    eight=""
    [ "$block" -ge 8192 ] && eight="-8"
    times=()
    sides=(kestrun pipe pty)
    for run in $(seq 1 "$RUNS"); do
        mapfile -t order < <(bench_rotated $((run - 1)) "${sides[@]}")
        line="block $block run $run:"
        for who in "${order[@]}"; do
            rm -f "$work/down/src.bin"
            if [ "$who" = kestrun ]; then d=$(ours down); else d=$(lrzsz down "$who"); fi
            same "$rdir/src.bin" "$work/down/src.bin"
            remote "rm -f zbench/in/src.bin"
            if [ "$who" = kestrun ]; then
                "$bench" "$host" "$port" "$user" "$KESTRUN_SSHD_PASSWORD" "$rdir/in" "$work/up" \
                    "$block" "up:src.bin" | sed -nE 's/.*seconds=([0-9.]+).*/\1/p' >"$work/t"
                u=$(cat "$work/t")
            else
                u=$(lrzsz up "$who")
            fi
            same "$work/up/src.bin" "$rdir/in/src.bin"
            times[down.$who]+="$d "
            times[up.$who]+="$u "
            line+=$(printf ' %s down %.2f s up %.2f s |' "$who" "$d" "$u")
        done
        echo "$line"
    done
    for dir in down up; do
        # shellcheck disable=SC2086 # one number per word
        read -r mo lo ho <<<"$(stats ${times[$dir.kestrun]})"
        out=$(printf 'block %s %-4s kestrun median %s s (%s-%s) %.1f MiB/s' \
            "$block" "$dir" "$mo" "$lo" "$ho" "$(echo "$MIB / $mo" | bc -l)")
        for ref in pipe pty; do
            # shellcheck disable=SC2086
            read -r ml ll hl <<<"$(stats ${times[$dir.$ref]})"
            out+=$(printf ' | lrzsz %s median %s s (%s-%s) %.1f MiB/s, ratio %.2fx' \
                "$ref" "$ml" "$ll" "$hl" "$(echo "$MIB / $ml" | bc -l)" "$(echo "$ml / $mo" | bc -l)")
        done
        echo "$out"
    done
done
