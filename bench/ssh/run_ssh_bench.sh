#!/usr/bin/env bash
# Runs ssh_bench beside the OpenSSH client tools against the fixture sshd and
# prints the figures and ratios (ours vs OpenSSH; above 1.0 means faster).
#
#   bench/ssh/run_ssh_bench.sh [BUILD_DIR] [FIXTURE_ENV]
#
# BUILD_DIR holds bench/ssh/ssh_bench (default build/bench); FIXTURE_ENV is
# the sshd.env written by "scripts/fixtures/sshd.sh start DIR" (default: the
# KESTRUN_SSHD_* variables already set). SIZE_MB (512), ROUNDS (20) and
# REPEAT (3) can be set in the environment.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="${1:-$root/build/bench}"
envfile="${2:-}"
if [ -n "$envfile" ]; then
    set -a
    # shellcheck disable=SC1090
    source "$envfile"
    set +a
fi
: "${KESTRUN_SSHD_PORT:?start scripts/fixtures/sshd.sh and pass its sshd.env}"
bench="$build/bench/ssh/ssh_bench"
[ -x "$bench" ] || {
    echo "build the ssh_bench target first ($bench)" >&2
    exit 1
}
SIZE_MB="${SIZE_MB:-512}"
ROUNDS="${ROUNDS:-20}"
REPEAT="${REPEAT:-3}"
host="$KESTRUN_SSHD_HOST"
port="$KESTRUN_SSHD_PORT"
user="$KESTRUN_SSHD_USER"
key="$KESTRUN_SSHD_KEY_RSA_PEM"
work="$(mktemp -d)"
sock="$work/master.sock"
sshopts=(-o BatchMode=yes -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null
    -o LogLevel=ERROR -i "$key")
cleanup() {
    ssh "${sshopts[@]}" -S "$sock" -O exit -p "$port" "$user@$host" 2>/dev/null || true
    ssh "${sshopts[@]}" -p "$port" "$user@$host" "rm -f bench-src.txt bench-up-*.txt" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

now() { date +%s.%N; }
elapsed() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.4f", b - a }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
mibs() { awk -v n="$1" -v t="$2" 'BEGIN { printf "%.1f", n / 1048576 / t }'; }
ms() { awk -v t="$1" 'BEGIN { printf "%.1f", t * 1000 }'; }

echo "machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | xargs)"
echo "OpenSSH: $(ssh -V 2>&1); libssh: $(dpkg-query -W -f='${Version}' libssh-4 2>/dev/null)"
echo "size: ${SIZE_MB} MiB, exec rounds: $ROUNDS, best of $REPEAT runs"

# A text file, so the same bytes can go through a terminal.
ssh "${sshopts[@]}" -p "$port" "$user@$host" \
    "head -c $((SIZE_MB * 1024 * 1024 * 3 / 4)) /dev/urandom | base64 -w 99 > bench-src.txt && stat -c %s bench-src.txt" >"$work/size"
bytes="$(cat "$work/size")"
remote_src="$KESTRUN_SSHD_HOME/bench-src.txt"
(set +o pipefail; head -c "$bytes" /dev/urandom | base64 -w 99 | head -c "$bytes" >"$work/local-src.txt")


# Each timed run starts with the page cache flushed (sync), so neither side
# pays for writing back what the other just wrote. The machine is shared, so
# every figure is the best of REPEAT runs, alternating the two sides.
best() { printf '%s\n' "$@" | sort -g | head -1; }
timed() { # runs a command, prints its seconds
    local t0 t1
    sync
    t0=$(now)
    "$@" >/dev/null
    t1=$(now)
    elapsed "$t0" "$t1"
}
openssh_get() { echo "get $remote_src $work/openssh-get.txt" | sftp -q -b - "${sshopts[@]}" -P "$port" "$user@$host"; }
openssh_put() { echo "put $work/local-src.txt bench-up-openssh.txt" | sftp -q -b - "${sshopts[@]}" -P "$port" "$user@$host"; }
openssh_cat() { ssh -tt "${sshopts[@]}" -p "$port" "$user@$host" "cat bench-src.txt"; }
ours() { "$bench" "$@" >"$work/ours.log" || {
    cat "$work/ours.log" >&2
    return 1
}; }
og=() ug=() op=() up=() oc=() uc=()
for _ in $(seq 1 "$REPEAT"); do
    og+=("$(timed openssh_get)")
    ug+=("$(timed ours sftp-get "$remote_src" "$work/ours-get.txt")")
    cmp -s "$work/openssh-get.txt" "$work/ours-get.txt" || {
        echo "downloads differ" >&2
        exit 1
    }
    rm -f "$work/openssh-get.txt" "$work/ours-get.txt"
    op+=("$(timed openssh_put)")
    up+=("$(timed ours sftp-put "$work/local-src.txt" "$KESTRUN_SSHD_HOME/bench-up-ours.txt")")
    sums=$(ssh "${sshopts[@]}" -p "$port" "$user@$host" "sha256sum bench-up-openssh.txt bench-up-ours.txt" | awk '{print $1}' | sort -u | wc -l)
    [ "$sums" = 1 ] || {
        echo "uploads differ" >&2
        exit 1
    }
    oc+=("$(timed openssh_cat)")
    uc+=("$(timed ours shell-cat bench-src.txt)")
    ours_cat_bytes=$(grep -o 'bytes=[0-9]*' "$work/ours.log" | cut -d= -f2)
done
ossh_get=$(best "${og[@]}")
ours_get=$(best "${ug[@]}")
ossh_put=$(best "${op[@]}")
ours_put=$(best "${up[@]}")
ossh_cat=$(best "${oc[@]}")
ours_cat=$(best "${uc[@]}")
echo "runs (s): get openssh ${og[*]} / ours ${ug[*]}; put openssh ${op[*]} / ours ${up[*]}; cat openssh ${oc[*]} / ours ${uc[*]}"

# Six monitor commands: OpenSSH one after another over a multiplexed
# connection (ControlMaster), ours at once on one connection.
ssh "${sshopts[@]}" -M -S "$sock" -fN -p "$port" "$user@$host"
cmds=(
    "df"
    "cat /proc/net/dev"
    "top -b -n 1"
    'ps -eo state | awk "/^R/ {running++} /^S/ {sleeping++} /^Z/ {zombie++} END {print \"Total: \" NR-1, \"Running: \" running, \"Sleeping: \" sleeping, \"Zombie: \" zombie}"'
    "top -bn1 | grep \"Cpu(s)\" | sed \"s/.*, *\\([0-9.]*\\)%* id.*/\\1/\" | awk '{print 100 - \$1\"%\"}'"
    "free -m"
)
times=()
for _ in $(seq 1 "$ROUNDS"); do
    t0=$(now)
    for c in "${cmds[@]}"; do
        ssh "${sshopts[@]}" -S "$sock" -p "$port" "$user@$host" "$c" >/dev/null
    done
    t1=$(now)
    times+=("$(elapsed "$t0" "$t1")")
done
ossh_exec=$(printf '%s\n' "${times[@]}" | sort -g | sed -n "$((ROUNDS / 2 + 1))p")
"$bench" exec-round "$ROUNDS" >"$work/ours.log"
ours_exec=$(grep -o 'seconds=[0-9.]*' "$work/ours.log" | cut -d= -f2)

printf '\n%-34s %12s %12s %10s\n' "benchmark (${bytes} bytes)" "OpenSSH" "Kestrun" "ratio"
printf '%-34s %9.1f MiB/s %6.1f MiB/s %9sx\n' "SFTP download (whole run)" "$(mibs "$bytes" "$ossh_get")" "$(mibs "$bytes" "$ours_get")" "$(ratio "$ossh_get" "$ours_get")"
printf '%-34s %9.1f MiB/s %6.1f MiB/s %9sx\n' "SFTP upload (whole run)" "$(mibs "$bytes" "$ossh_put")" "$(mibs "$bytes" "$ours_put")" "$(ratio "$ossh_put" "$ours_put")"
printf '%-34s %9.1f MiB/s %6.1f MiB/s %9sx\n' "shell cat via pty (whole run)" "$(mibs "$bytes" "$ossh_cat")" "$(mibs "$bytes" "$ours_cat")" "$(ratio "$ossh_cat" "$ours_cat")"
printf '%-34s %10.1f ms %9.1f ms %9sx\n' "six monitor commands, median round" "$(ms "$ossh_exec")" "$(ms "$ours_exec")" "$(ratio "$ossh_exec" "$ours_exec")"
echo "(shell cat: Kestrun received $ours_cat_bytes bytes after the pty's line-end translation)"
