#!/usr/bin/env bash
# Soak (not in CI): N transfers each way of random sizes up to 4 MiB through
# one Kestrun session (bench_zmodem) to the fixture sshd, interleaved
# down/up, every file compared by SHA-256 with its source. Prints the count
# and the failures.
#
#   bench/zmodem/run_zmodem_soak.sh [BUILD_DIR]
#
# N (1000), MAX_KIB (4096), BLOCK (1024) and SEED can be set in the environment.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="$(cd "${1:-$root/build/test}" && pwd)"
bench="$build/bench/zmodem/bench_zmodem"
[ -x "$bench" ] || {
    echo "build the bench_zmodem target first ($bench)" >&2
    exit 1
}
N="${N:-1000}"
MAX_KIB="${MAX_KIB:-4096}"
BLOCK="${BLOCK:-1024}"
RANDOM="${SEED:-$$}"
fixture="$build/bench-fixtures-zmodem-soak"
work="$(mktemp -d "${TMPDIR:-/tmp}/kestrun-zmodem-soak.XXXXXX")"

"$root/scripts/fixtures/sshd.sh" start "$fixture" >/dev/null
set -a
# shellcheck disable=SC1091
source "$fixture/sshd.env"
set +a
rdir="$KESTRUN_SSHD_HOME/zsoak-$$"
cleanup() {
    rm -rf "$rdir" "$work"
    "$root/scripts/fixtures/sshd.sh" stop "$fixture" >/dev/null || true
}
trap cleanup EXIT
export QT_LOGGING_RULES="kestrun.*.debug=false;kestrun.*.info=false;kestrun.*.warning=false"
mkdir -p "$rdir"

# Sizes: every few files an edge (0, 1, block-1, block, block+1), else
# uniform up to MAX_KIB KiB.
size() {
    case $((RANDOM % 8)) in
    0) echo $(((RANDOM % 5 == 0) ? 0 : (RANDOM % 3) + BLOCK - 1)) ;;
    *) echo $(((RANDOM * 32768 + RANDOM) % (MAX_KIB * 1024 + 1))) ;;
    esac
}
jobs=()
for i in $(seq 1 "$N"); do
    head -c "$(size)" /dev/urandom >"$rdir/d$i.bin"
    head -c "$(size)" /dev/urandom >"$work/u$i.bin"
    jobs+=("down:d$i.bin" "up:u$i.bin")
done
chown -R --reference="$KESTRUN_SSHD_HOME" "$rdir"
bytes=$(du -cb "$rdir"/d*.bin "$work"/u*.bin | tail -1 | cut -f1)
echo "soak: $N each way, $((bytes >> 20)) MiB in all, block $BLOCK"

t0=$(date +%s)
"$bench" "$KESTRUN_SSHD_HOST" "$KESTRUN_SSHD_PORT" "$KESTRUN_SSHD_USER" \
    "$KESTRUN_SSHD_PASSWORD" "$rdir" "$work" "$BLOCK" "${jobs[@]}" >"$work/log" || true
t1=$(date +%s)

failures=0
done_count=0
for i in $(seq 1 "$N"); do
    for pair in "$rdir/d$i.bin $work/d$i.bin" "$work/u$i.bin $rdir/u$i.bin"; do
        read -r src dst <<<"$pair"
        if [ -f "$dst" ] && [ "$(sha256sum <"$src")" = "$(sha256sum <"$dst")" ]; then
            done_count=$((done_count + 1))
        else
            failures=$((failures + 1))
            echo "FAILED: $dst" >&2
        fi
    done
done
echo "transfers: $((2 * N)) ($N each way), identical: $done_count, failures: $failures, $((t1 - t0)) s"
[ "$failures" -eq 0 ]
