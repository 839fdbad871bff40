# Shared by the fuzz targets' run scripts: each builds its target with clang
# (libFuzzer + AddressSanitizer + UBSan) from its own sources plus QtCore and
# runs it for a while. Arguments of every run script:
#   SRC_DIR WORK_DIR QT_INCLUDE_DIRS QT_CORE_LIB
set -euo pipefail
src="$1"
work="$2"
includes="$3"
qtcore="$4"

CXX="${KESTRUN_FUZZ_CXX:-clang++}"
command -v "$CXX" >/dev/null 2>&1 || {
    echo "fuzz: $CXX not found (install clang and libclang-rt-14-dev)" >&2
    exit 1
}
mkdir -p "$work/corpus" "$work/seeds" "$work/artifacts"

# fuzz_build NAME SOURCES...: the target's binary at $work/NAME, linked with
# QtCore and whatever the run script put in fuzz_extra (more libraries).
fuzz_extra=()
fuzz_build() {
    local name="$1"
    shift
    local flags=(-std=c++20 -g -O1 -fPIC -fsanitize=fuzzer,address,undefined
        -fno-sanitize-recover=undefined -I"$src/src")
    local dirs d
    IFS=';' read -r -a dirs <<<"$includes"
    for d in "${dirs[@]}"; do
        [ -n "$d" ] && flags+=(-isystem "$d")
    done
    "$CXX" "${flags[@]}" -o "$work/$name" "$@" "$qtcore" "${fuzz_extra[@]}"
}

# seed NAME BYTES: one starting input, printf-escaped.
seed() { printf "$2" >"$work/seeds/$1"; }

# fuzz_run NAME DEFAULT_SECONDS (KESTRUN_FUZZ_SECONDS overrides); inputs up to
# fuzz_max_len bytes.
fuzz_max_len=4096
fuzz_run() {
    ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1}" "$work/$1" \
        -max_total_time="${KESTRUN_FUZZ_SECONDS:-$2}" -max_len="$fuzz_max_len" -timeout=10 \
        -print_final_stats=1 -artifact_prefix="$work/artifacts/" "$work/corpus" "$work/seeds"
}
