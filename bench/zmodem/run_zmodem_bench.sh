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
build="$(cd "${1:-$root/build/test}" && pwd)"
bench="$build/bench/zmodem/bench_zmodem"
[ -x "$bench" ] || {
    echo "build the bench_zmodem target first ($bench)" >&2
    exit 1
}
MIB="${MIB:-64}"
RUNS="${RUNS:-5}"
BLOCKS="${BLOCKS:-1024 8192}"
fixture="$build/bench-fixtures-zmodem"
work="$(mktemp -d "${TMPDIR:-/tmp}/kestrun-zmodem-bench.XXXXXX")"

"$root/scripts/fixtures/sshd.sh" start "$fixture" >/dev/null
set -a
# shellcheck disable=SC1091
source "$fixture/sshd.env"
set +a
host="$KESTRUN_SSHD_HOST"
port="$KESTRUN_SSHD_PORT"
user="$KESTRUN_SSHD_USER"
sshopts=(-o BatchMode=yes -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null
    -o LogLevel=ERROR -o IdentitiesOnly=yes -i "$KESTRUN_SSHD_KEY_RSA_PEM")
remote() { ssh "${sshopts[@]}" -p "$port" "$user@$host" "$@"; }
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

now() { date +%s.%N; }
same() { cmp -s "$1" "$2" || { echo "MISMATCH: $1 $2" >&2; exit 1; }; }
ours() { # down|up -> seconds
    local dir="$work/down"
    [ "$1" = up ] && dir="$work/up"
    "$bench" "$host" "$port" "$user" "$KESTRUN_SSHD_PASSWORD" "$rdir" "$dir" "$block" \
        "$1:src.bin" | sed -nE 's/.*seconds=([0-9.]+).*/\1/p'
}
stats() { # median min max of the arguments
    printf '%s\n' "$@" | sort -g | awk '{a[NR]=$1} END {m=(NR%2)?a[(NR+1)/2]:(a[NR/2]+a[NR/2+1])/2; printf "%.2f %.2f %.2f", m, a[1], a[NR]}'
}

# lrzsz's reference runs both ways OpenSSH can carry it: over a plain pipe
# (`ssh -T`, no terminal on the server) and through a pseudo-terminal on the
# server (`ssh -e none -tt`), which is the path every transfer inside a
# terminal tab takes, ours included. Each run takes the three in turn, the
# order rotated run by run; every reference time has its own login time
# (`ssh [-tt] true`) taken off.
remote_tty() { ssh -e none -tt "${sshopts[@]}" -p "$port" "$user@$host" "$@"; }
declare -A times
# lrzsz DIRECTION PATH: one reference transfer, its seconds on stdout.
# shellcheck disable=SC2094 # the fifo joins sz's and rz's other ends
lrzsz() { # down|up pipe|pty
    local t0 t1 tl0 tl1 via=remote
    [ "$2" = pty ] && via=remote_tty
    tl0=$(now); $via true </dev/null >/dev/null; tl1=$(now)
    t0=$(now)
    if [ "$1" = down ]; then
        $via "cd zbench && exec sz $eight src.bin" <"$work/pipe" |
            (cd "$work/down" && exec rz -q) >"$work/pipe"
    else
        $via "cd zbench/in && exec rz -q" <"$work/pipe" |
            sz -q $eight "$work/up/src.bin" >"$work/pipe"
    fi
    t1=$(now)
    echo "$t1 - $t0 - ($tl1 - $tl0)" | bc -l
}

for block in $BLOCKS; do
    eight=""
    [ "$block" -ge 8192 ] && eight="-8"
    times=()
    sides=(kestrun pipe pty)
    for run in $(seq 1 "$RUNS"); do
        order=()
        for i in 0 1 2; do order+=("${sides[$(((i + run - 1) % 3))]}"); done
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
