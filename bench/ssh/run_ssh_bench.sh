#!/usr/bin/env bash
# Kestrun's SSH layer (ssh_bench) beside the OpenSSH client tools against the
# fixture sshd: SFTP download and upload, `cat` of a text file through a pty,
# and the server monitor's six commands (all at once, and one after another).
#
#   bench/ssh/run_ssh_bench.sh BUILD_DIR [FIXTURE_ENV]
#
# BUILD_DIR is a configured Release or RelWithDebInfo folder with the
# ssh_bench target built; the script never configures or builds it.
# FIXTURE_ENV is the sshd.env of "scripts/fixtures/sshd.sh start DIR"
# (default: the KESTRUN_SSHD_* variables already set). SIZE_MB (512),
# REPEAT (7) and ROUNDS (10 monitor rounds per run and variant) can be set.
#
# Fairness: every workload runs both clients in turn, REPEAT times, the order
# swapped every run, so a busy moment of the shared machine does not land on
# one side. Transfers and `cat` are whole processes timed from outside
# (start-up, connection, login, work, exit) for both. `cat` is the same
# remote command on both sides, run through the user's shell without a login
# on a channel with a pty: `ssh -tt HOST cat FILE` against ssh_bench's
# pty command channel; their byte counts must agree. Monitor rounds start
# after the connection is up on both sides (OpenSSH: a ControlMaster made
# beforehand). Printed: median (min-max) per side and the ratio of the
# medians, OpenSSH / Kestrun (above 1.0 means Kestrun is faster).
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
# shellcheck source=bench/lib/bench_common.sh
source "$root/bench/lib/bench_common.sh"
if [ $# -lt 1 ]; then
    echo "usage: $0 BUILD_DIR [FIXTURE_ENV]   (a built Release or RelWithDebInfo folder)" >&2
    exit 2
fi
bench_require_build "$1" bench/ssh/ssh_bench
bench="$BENCH_BUILD/bench/ssh/ssh_bench"
bench_fixture "${2:-}"
SIZE_MB="${SIZE_MB:-512}"
REPEAT="${REPEAT:-7}"
ROUNDS="${ROUNDS:-10}"
port="$KESTRUN_SSHD_PORT"
shm=/dev/shm
[ -d "$shm" ] && [ -w "$shm" ] || shm="${TMPDIR:-/tmp}"
work="$(mktemp -d "$shm/kestrun-ssh-bench.XXXXXX")"
sock="$work/master.sock"
cleanup() {
    bench_ssh -S "$sock" -O exit -- 2>/dev/null || true
    bench_ssh "rm -f bench-src.txt bench-up-openssh.txt bench-up-ours.txt" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
# Only the figures; the layer's own log lines would drown them.
export QT_LOGGING_RULES="kestrun.*.info=false"

echo "machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | xargs); load at start $(bench_load)"
echo "build: $BENCH_BUILD ($BENCH_BUILD_TYPE)"
echo "OpenSSH: $(ssh -V 2>&1); libssh: $(dpkg-query -W -f='${Version}' libssh-4 2>/dev/null)"
echo "size: ${SIZE_MB} MiB, $REPEAT runs interleaved (order swapped every run), $ROUNDS monitor rounds per run and variant"

# A text file, so the same bytes can go through a terminal.
bytes="$(bench_ssh "head -c $((SIZE_MB * 1024 * 1024 * 3 / 4)) /dev/urandom | base64 -w 99 > bench-src.txt && stat -c %s bench-src.txt")"
remote_src="$KESTRUN_SSHD_HOME/bench-src.txt"
(set +o pipefail; head -c "$bytes" /dev/urandom | base64 -w 99 | head -c "$bytes" >"$work/local-src.txt")

ours() {
    "$bench" "$@" >"$work/ours.log" 2>&1 || {
        cat "$work/ours.log" >&2
        return 1
    }
}
openssh_get() { printf 'get %s %s\n' "$remote_src" "$work/get-openssh.txt" |
    sftp -q -b - "${BENCH_SSH_OPTS[@]}" -P "$port" "$BENCH_SSH_DEST"; }
ours_get() { ours sftp-get "$remote_src" "$work/get-ours.txt"; }
openssh_put() { printf 'put %s bench-up-openssh.txt\n' "$work/local-src.txt" |
    sftp -q -b - "${BENCH_SSH_OPTS[@]}" -P "$port" "$BENCH_SSH_DEST"; }
ours_put() { ours sftp-put "$work/local-src.txt" "$KESTRUN_SSHD_HOME/bench-up-ours.txt"; }
# Both discard the output; the byte counts are checked apart from the timing.
openssh_cat() { bench_ssh -tt -- "cat bench-src.txt" </dev/null; }
ours_cat() {
    ours shell-cat bench-src.txt
    grep -o 'bytes=[0-9]*' "$work/ours.log" | cut -d= -f2 >>"$work/cat-bytes-ours"
}

# The monitor's commands, as the OpenSSH side sends them.
cmds=(
    "df"
    "cat /proc/net/dev"
    "top -b -n 1"
    'ps -eo state | awk "/^R/ {running++} /^S/ {sleeping++} /^Z/ {zombie++} END {print \"Total: \" NR-1, \"Running: \" running, \"Sleeping: \" sleeping, \"Zombie: \" zombie}"'
    "top -bn1 | grep \"Cpu(s)\" | sed \"s/.*, *\\([0-9.]*\\)%* id.*/\\1/\" | awk '{print 100 - \$1\"%\"}'"
    "free -m"
)
# One round over the ControlMaster connection: the six commands started at
# once and waited for together, or one after another.
openssh_round() {
    local c pid pids=() ssh=(ssh "${BENCH_SSH_OPTS[@]}" -p "$port" -S "$sock" "$BENCH_SSH_DEST")
    # ssh itself, not a function around it: no extra shell per command.
    for c in "${cmds[@]}"; do
        if [ "$1" = concurrent ]; then
            "${ssh[@]}" "$c" >/dev/null &
            pids+=($!)
        else
            "${ssh[@]}" "$c" >/dev/null
        fi
    done
    for pid in "${pids[@]}"; do wait "$pid"; done
}
openssh_rounds() { # MODE: prints the seconds of ROUNDS rounds
    local t0 t1
    for _ in $(seq 1 "$ROUNDS"); do
        t0=$(bench_now)
        openssh_round "$1"
        t1=$(bench_now)
        bench_elapsed "$t0" "$t1"
        echo
    done
}
ours_rounds() { # MODE: prints the seconds of ROUNDS rounds
    ours exec-round "$ROUNDS" "$1"
    grep '^RESULT exec-round ' "$work/ours.log" | grep -o 'seconds=[0-9.]*' | cut -d= -f2
}

bench_ssh -M -S "$sock" -fN --

# Untimed: what `ssh -tt` delivers, to compare with what ssh_bench counts.
cat_bytes_openssh="$(openssh_cat | wc -c)"

declare -A runs
for run in $(seq 1 "$REPEAT"); do
    mapfile -t order < <(bench_rotated $((run - 1)) openssh ours)
    for side in "${order[@]}"; do runs[get.$side]+="$(bench_timed "${side}_get") "; done
    cmp -s "$work/get-openssh.txt" "$work/get-ours.txt" || {
        echo "downloads differ" >&2
        exit 1
    }
    rm -f "$work/get-openssh.txt" "$work/get-ours.txt"
    for side in "${order[@]}"; do runs[put.$side]+="$(bench_timed "${side}_put") "; done
    sums=$(bench_ssh "sha256sum bench-up-openssh.txt bench-up-ours.txt" | awk '{print $1}' | sort -u | wc -l)
    [ "$sums" = 1 ] || {
        echo "uploads differ" >&2
        exit 1
    }
    for side in "${order[@]}"; do runs[cat.$side]+="$(bench_timed "${side}_cat") "; done
    for mode in concurrent sequential; do
        for side in "${order[@]}"; do
            runs[$mode.$side]+="$("${side}_rounds" "$mode" | tr '\n' ' ')"
        done
    done
    echo "run $run of $REPEAT done (order ${order[*]}), load $(bench_load)"
done

cat_bytes_ours="$(sort -u "$work/cat-bytes-ours" | tr '\n' ' ' | xargs)"
[ "$cat_bytes_ours" = "$cat_bytes_openssh" ] || {
    echo "cat through a pty: OpenSSH received $cat_bytes_openssh bytes, Kestrun $cat_bytes_ours" >&2
    exit 1
}

echo
for key in get put cat; do
    echo "runs (s) $key: OpenSSH ${runs[$key.openssh]}/ Kestrun ${runs[$key.ours]}"
done
median_of() { echo "${runs[$1]}" | bench_median; }
mibs() { awk -v n="$bytes" -v t="$1" 'BEGIN { printf "%.1f", n / 1048576 / t }'; }
row() { # LABEL KEY DECIMALS UNIT SCALE
    local o u
    o="$(echo "${runs[$2.openssh]}" | awk -v s="$5" '{ for (i = 1; i <= NF; i++) print $i * s }' | bench_summary "$3")"
    u="$(echo "${runs[$2.ours]}" | awk -v s="$5" '{ for (i = 1; i <= NF; i++) print $i * s }' | bench_summary "$3")"
    printf '%-44s %-28s %-28s %6sx\n' "$1" "$o $4" "$u $4" \
        "$(bench_ratio "$(median_of "$2.openssh")" "$(median_of "$2.ours")")"
}
printf '%-44s %-28s %-28s %7s\n' "benchmark ($bytes bytes), median (min-max)" "OpenSSH" "Kestrun" "ratio"
row "SFTP download, whole process" get 2 s 1
row "SFTP upload, whole process" put 2 s 1
row "cat through a pty, whole process" cat 2 s 1
row "six monitor commands at once, per round" concurrent 1 ms 1000
row "six monitor commands one by one, per round" sequential 1 ms 1000
echo "throughput of the medians (MiB/s): download OpenSSH $(mibs "$(median_of get.openssh)") / Kestrun $(mibs "$(median_of get.ours)"), upload $(mibs "$(median_of put.openssh)") / $(mibs "$(median_of put.ours)"), cat $(mibs "$(median_of cat.openssh)") / $(mibs "$(median_of cat.ours)")"
echo "cat through a pty received $cat_bytes_openssh bytes with OpenSSH and $cat_bytes_ours with Kestrun (the file: $bytes; the pty adds a CR to every line)"
echo "ratio: OpenSSH median / Kestrun median, above 1.0 means Kestrun is faster; monitor rows over $((REPEAT * ROUNDS)) rounds per variant"
echo "load at end $(bench_load)"
