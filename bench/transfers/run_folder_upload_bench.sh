#!/usr/bin/env bash
# Folder upload of a tree of many small files and a few big ones: Kestrun's
# session (SFTP, many files in flight) against `scp -r`, `sftp` `put -r` and
# `tar c | ssh … tar x`, on the fixture sshd, interleaved run by run.
# Prints per-run seconds, then median and spread (min-max) per tool, the
# ratios (other tool's time / Kestrun's: above 1.0 means Kestrun is faster)
# and Kestrun's peak resident memory above idle.
#
#   bench/transfers/run_folder_upload_bench.sh [BUILD_DIR]
#
# FILES (5000), FILE_KIB (4), BIG (20), BIG_MIB (10) and RUNS (5) can be set
# in the environment.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="$(cd "${1:-$root/build/test}" && pwd)"
bench="$build/bench/transfers/bench_folder_upload"
[ -x "$bench" ] || {
    echo "build the bench_folder_upload target first ($bench)" >&2
    exit 1
}
FILES="${FILES:-5000}"
FILE_KIB="${FILE_KIB:-4}"
BIG="${BIG:-20}"
BIG_MIB="${BIG_MIB:-10}"
RUNS="${RUNS:-5}"
fixture="$build/bench-fixtures-folder-up"
work="$(mktemp -d "${TMPDIR:-/tmp}/kestrun-folder-up-bench.XXXXXX")"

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
    remote "rm -rf up-bench" 2>/dev/null || true
    "$root/scripts/fixtures/sshd.sh" stop "$fixture" >/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
export QT_LOGGING_RULES="kestrun.*.debug=false;kestrun.*.info=false;kestrun.*.warning=false"

tree="$work/bench-tree"
mkdir -p "$tree/big"
for d in $(seq 0 99); do mkdir -p "$tree/d$d"; done
i=0
while [ $i -lt "$FILES" ]; do
    head -c $((FILE_KIB * 1024)) /dev/urandom >"$tree/d$((i % 100))/f$i.bin"
    i=$((i + 1))
done
i=0
while [ $i -lt "$BIG" ]; do
    head -c $((BIG_MIB * 1024 * 1024)) /dev/urandom >"$tree/big/b$i.bin"
    i=$((i + 1))
done
chmod -R a+rX "$work"
total_files=$((FILES + BIG))
echo "tree: $FILES files of $FILE_KIB KiB and $BIG of $BIG_MIB MiB ($((FILES * FILE_KIB / 1024 + BIG * BIG_MIB)) MiB)"
up="$KESTRUN_SSHD_HOME/up-bench"

fresh() { remote "rm -rf up-bench && mkdir -p up-bench"; }
count() { remote "find up-bench -type f | wc -l"; }
now() { date +%s.%N; }
declare -a t_ours t_scp t_sftp t_tar t_login peaks
for run in $(seq 1 "$RUNS"); do
    fresh
    line=$("$bench" "$host" "$port" "$user" "$KESTRUN_SSHD_PASSWORD" "$tree" "$up")
    secs=$(sed -E 's/.*seconds=([0-9.]+).*/\1/' <<<"$line")
    peak=$(sed -E 's/.*peak_mib_above_idle=([0-9.]+).*/\1/' <<<"$line")
    [ "$(count)" -eq "$total_files" ] || { echo "kestrun: wrong file count" >&2; exit 1; }
    # The server's files are on this machine: every byte compared.
    diff -r "$tree" "$up/bench-tree" >/dev/null || { echo "kestrun: trees differ" >&2; exit 1; }
    t_ours+=("$secs"); peaks+=("$peak")

    # What a login alone costs the command-line tools (their times include it,
    # Kestrun's starts with the session open).
    t0=$(now); remote true; t1=$(now)
    t_login+=("$(echo "$t1 - $t0" | bc -l)")

    fresh
    t0=$(now); scp -q -r "${sshopts[@]}" -P "$port" "$tree" "$user@$host:$up/"; t1=$(now)
    t_scp+=("$(echo "$t1 - $t0" | bc -l)")
    [ "$(count)" -eq "$total_files" ] || { echo "scp: wrong file count" >&2; exit 1; }

    fresh
    t0=$(now); printf 'put -r %s %s\n' "$tree" "$up/" |
        sftp -q -b - "${sshopts[@]}" -P "$port" "$user@$host" >/dev/null; t1=$(now)
    t_sftp+=("$(echo "$t1 - $t0" | bc -l)")
    [ "$(count)" -eq "$total_files" ] || { echo "sftp: wrong file count" >&2; exit 1; }

    fresh
    t0=$(now); tar c -C "$work" bench-tree | remote "tar x -C up-bench"; t1=$(now)
    t_tar+=("$(echo "$t1 - $t0" | bc -l)")
    [ "$(count)" -eq "$total_files" ] || { echo "tar: wrong file count" >&2; exit 1; }
    printf 'run %d: kestrun %.2f s (peak +%s MiB)  scp -r %.2f s  sftp put -r %.2f s  tar|ssh tar %.2f s\n' \
        "$run" "$secs" "$peak" "${t_scp[-1]}" "${t_sftp[-1]}" "${t_tar[-1]}"
done

stats() { # median min max of the arguments
    printf '%s\n' "$@" | sort -g | awk '{a[NR]=$1} END {m=(NR%2)?a[(NR+1)/2]:(a[NR/2]+a[NR/2+1])/2; printf "%.2f %.2f %.2f", m, a[1], a[NR]}'
}
read -r mo lo ho <<<"$(stats "${t_ours[@]}")"
read -r ms ls hs <<<"$(stats "${t_scp[@]}")"
read -r mf lf hf <<<"$(stats "${t_sftp[@]}")"
read -r mt lt ht <<<"$(stats "${t_tar[@]}")"
read -r mp lp hp <<<"$(stats "${peaks[@]}")"
read -r ml ll hl <<<"$(stats "${t_login[@]}")"
echo "kestrun      median $mo s (spread $lo-$ho)"
echo "scp -r       median $ms s (spread $ls-$hs)"
echo "sftp put -r  median $mf s (spread $lf-$hf)"
echo "tar|ssh tar  median $mt s (spread $lt-$ht)"
echo "ratio vs scp -r: $(echo "$ms / $mo" | bc -l | xargs printf '%.2f')  ratio vs sftp put -r: $(echo "$mf / $mo" | bc -l | xargs printf '%.2f')  ratio vs tar|ssh tar: $(echo "$mt / $mo" | bc -l | xargs printf '%.2f')"
echo "ssh login alone (ssh host true): median $ml s (spread $ll-$hl)"
echo "kestrun peak memory above idle: median $mp MiB (spread $lp-$hp)"
