# shellcheck shell=bash
# Sourced by the benchmark scripts: the build folder check, ssh to the
# fixture sshd, wall-clock timing, rotation of the order and median/spread.
# A benchmark never configures or builds: what it measures must be the build
# it was given.

# Every program a benchmark starts refuses ping, SSH and HTTP destinations
# outside 127.0.0.0/8 and ::1: the stores and hosts benchmarks make up must
# never send anything off this machine.
export KESTRUN_LOOPBACK_ONLY=1

# bench_require_build DIR EXECUTABLE...: DIR must be a configured Release or
# RelWithDebInfo folder holding every EXECUTABLE (paths inside DIR) already
# built. Sets BENCH_BUILD (absolute) and BENCH_BUILD_TYPE; exits otherwise.
bench_require_build() {
    local dir="${1:-}" f
    shift || true
    if [ -z "$dir" ] || [ ! -f "$dir/CMakeCache.txt" ]; then
        echo "give a configured and built Release or RelWithDebInfo folder (no CMakeCache.txt in '${dir}')" >&2
        exit 2
    fi
    BENCH_BUILD="$(cd "$dir" && pwd)"
    BENCH_BUILD_TYPE="$(sed -n 's/^CMAKE_BUILD_TYPE:[A-Z]*=//p' "$BENCH_BUILD/CMakeCache.txt")"
    case "$BENCH_BUILD_TYPE" in
    Release | RelWithDebInfo) ;;
    *)
        echo "$BENCH_BUILD is a '$BENCH_BUILD_TYPE' build; give a Release or RelWithDebInfo one" >&2
        exit 2
        ;;
    esac
    for f in "$@"; do
        [ -x "$BENCH_BUILD/$f" ] || {
            echo "$BENCH_BUILD/$f is missing: build its target first (benchmarks never build)" >&2
            exit 2
        }
    done
}

# bench_fixture [ENV_FILE]: reads the sshd.env written by
# "scripts/fixtures/sshd.sh start DIR" (or trusts the KESTRUN_SSHD_* variables
# already set) and sets BENCH_SSH_OPTS and BENCH_SSH_DEST for the OpenSSH
# tools: the fixture's RSA key only, no prompts, no known_hosts.
bench_fixture() {
    if [ -n "${1:-}" ]; then
        set -a
        # shellcheck disable=SC1090
        source "$1"
        set +a
    fi
    : "${KESTRUN_SSHD_PORT:?start scripts/fixtures/sshd.sh and source (or pass) its sshd.env}"
    BENCH_SSH_OPTS=(-o BatchMode=yes -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null
        -o LogLevel=ERROR -o IdentitiesOnly=yes -i "$KESTRUN_SSHD_KEY_RSA_PEM")
    BENCH_SSH_DEST="$KESTRUN_SSHD_USER@$KESTRUN_SSHD_HOST"
}

# bench_ssh [OPTION... --] [COMMAND]: ssh to the fixture sshd, the OPTIONs
# (those before a "--") ahead of the destination.
bench_ssh() {
    local opts=() i
    for ((i = 1; i <= $#; i++)); do
        if [ "${!i}" = "--" ]; then
            opts=("${@:1:i-1}")
            shift "$i"
            break
        fi
    done
    ssh "${BENCH_SSH_OPTS[@]}" -p "$KESTRUN_SSHD_PORT" "${opts[@]}" "$BENCH_SSH_DEST" "$@"
}

bench_now() { date +%s.%N; }

# bench_elapsed T0 T1: seconds between two bench_now readings.
bench_elapsed() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.4f", b - a }'; }

# bench_timed COMMAND...: runs COMMAND (its output discarded, the page cache
# written back first so neither side pays for what the other wrote) and
# prints its wall-clock seconds. Fails when COMMAND fails.
bench_timed() {
    local t0 t1
    sync
    t0=$(bench_now)
    "$@" >/dev/null
    t1=$(bench_now)
    bench_elapsed "$t0" "$t1"
}

# bench_rotated N ITEM...: the ITEMs, one a line, starting at the Nth (from
# 0, wrapping), so every run begins with another one.
bench_rotated() {
    local n="$1" i
    shift
    for ((i = 0; i < $#; i++)); do
        local k=$(((i + n) % $# + 1))
        echo "${!k}"
    done
}

# bench_stats: "MEDIAN MIN MAX" of the numbers on stdin, one a line or
# several to a line ("nan nan nan" for none, non-numbers skipped).
bench_stats() {
    tr -s ' \t' '\n' | grep -E '^-?[0-9.]+$' | sort -g | awk '{ v[NR] = $1 } END {
        if (NR == 0) { print "nan nan nan"; exit }
        m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
        print m, v[1], v[NR] }'
}

# bench_summary [DECIMALS]: "MEDIAN (MIN-MAX)" of the numbers on stdin.
bench_summary() {
    local m lo hi
    read -r m lo hi <<<"$(bench_stats)"
    awk -v m="$m" -v lo="$lo" -v hi="$hi" -v d="${1:-2}" \
        'BEGIN { printf "%.*f (%.*f-%.*f)", d, m, d, lo, d, hi }'
}

# bench_median: the median of the numbers on stdin.
bench_median() {
    local m _
    read -r m _ <<<"$(bench_stats)"
    echo "$m"
}

# bench_ratio A B: A / B to two places.
bench_ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

bench_load() { cut -d' ' -f1-3 /proc/loadavg; }
