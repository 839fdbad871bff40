#!/usr/bin/env bash
# 64 MiB each way: Kestrun's session (bench_zmodem: sz/rz in the SSH tab)
# against lrzsz on both ends piped through OpenSSH `ssh -T` to the same
# fixture sshd, with the same block size, interleaved run by run. Prints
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

for block in $BLOCKS; do
    eight=""
    [ "$block" -ge 8192 ] && eight="-8"
    declare -a od=() ld=() ou=() lu=() login=()
    for run in $(seq 1 "$RUNS"); do
        t0=$(now); remote true; t1=$(now)
        login+=("$(echo "$t1 - $t0" | bc -l)")
        # Swapped order every run.
        for who in $([ $((run % 2)) -eq 1 ] && echo "ours lrzsz" || echo "lrzsz ours"); do
            rm -f "$work/down/src.bin"
            if [ "$who" = ours ]; then
                od+=("$(ours down)")
            else
                t0=$(now)
                remote "cd zbench && exec sz $eight src.bin" <"$work/pipe" |
                    (cd "$work/down" && exec rz -q) >"$work/pipe"
                t1=$(now)
                ld+=("$(echo "$t1 - $t0 - ${login[-1]}" | bc -l)")
            fi
            same "$rdir/src.bin" "$work/down/src.bin"
            remote "rm -f zbench/in/src.bin"
            if [ "$who" = ours ]; then
                "$bench" "$host" "$port" "$user" "$KESTRUN_SSHD_PASSWORD" "$rdir/in" "$work/up" \
                    "$block" "up:src.bin" | sed -nE 's/.*seconds=([0-9.]+).*/\1/p' >"$work/t"
                ou+=("$(cat "$work/t")")
            else
                t0=$(now)
                remote "cd zbench/in && exec rz -q" <"$work/pipe" |
                    sz -q $eight "$work/up/src.bin" >"$work/pipe"
                t1=$(now)
                lu+=("$(echo "$t1 - $t0 - ${login[-1]}" | bc -l)")
            fi
            same "$work/up/src.bin" "$rdir/in/src.bin"
        done
        printf 'block %s run %d: down kestrun %.2f s lrzsz %.2f s | up kestrun %.2f s lrzsz %.2f s (ssh login %.2f s)\n' \
            "$block" "$run" "${od[-1]}" "${ld[-1]}" "${ou[-1]}" "${lu[-1]}" "${login[-1]}"
    done
    for dir in down up; do
        if [ $dir = down ]; then o=("${od[@]}"); l=("${ld[@]}"); else o=("${ou[@]}"); l=("${lu[@]}"); fi
        read -r mo lo ho <<<"$(stats "${o[@]}")"
        read -r ml ll hl <<<"$(stats "${l[@]}")"
        printf 'block %s %-4s kestrun median %s s (%s-%s) %.1f MiB/s | lrzsz median %s s (%s-%s) %.1f MiB/s | ratio %.2fx\n' \
            "$block" "$dir" "$mo" "$lo" "$ho" "$(echo "$MIB / $mo" | bc -l)" \
            "$ml" "$ll" "$hl" "$(echo "$MIB / $ml" | bc -l)" "$(echo "$ml / $mo" | bc -l)"
    done
done
