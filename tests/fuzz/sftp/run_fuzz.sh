#!/usr/bin/env bash
# Builds the SFTP reply fuzz target with clang (libFuzzer + AddressSanitizer)
# and runs it for a while. CTest runs it briefly; by hand:
#   KESTRUN_FUZZ_SECONDS=600 tests/fuzz/sftp/run_fuzz.sh SRC_DIR WORK_DIR QT_INCLUDE_DIRS QT_CORE_LIB
set -euo pipefail
src="$1"
work="$2"
includes="$3"
qtcore="$4"
seconds="${KESTRUN_FUZZ_SECONDS:-25}"

CXX="${KESTRUN_FUZZ_CXX:-clang++}"
command -v "$CXX" >/dev/null 2>&1 || {
    echo "fuzz: $CXX not found (install clang and libclang-rt-14-dev)" >&2
    exit 1
}
mkdir -p "$work/corpus" "$work/seeds" "$work/artifacts"

flags=(-std=c++20 -g -O1 -fPIC -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined
    -I"$src/src")
IFS=';' read -r -a dirs <<<"$includes"
for d in "${dirs[@]}"; do
    [ -n "$d" ] && flags+=(-isystem "$d")
done
"$CXX" "${flags[@]}" -o "$work/fuzz_sftp_reply" \
    "$src/tests/fuzz/sftp/fuzz_sftp_reply.cpp" \
    "$src/src/ssh/sftp_packet.cpp" \
    "$src/src/ssh/sftp_packet_reader.cpp" \
    "$src/src/ssh/sftp_attributes.cpp" \
    "$src/src/ssh/ssh_error.cpp" \
    "$qtcore"

# Seeds: one of each reply type, framed as on the wire.
seed() { printf "$2" >"$work/seeds/$1"; }
seed status '\x00\x00\x00\x17\x65\x00\x00\x00\x01\x00\x00\x00\x02\x00\x00\x00\x07No file\x00\x00\x00\x00'
seed handle '\x00\x00\x00\x0b\x66\x00\x00\x00\x02\x00\x00\x00\x02h1'
seed data '\x00\x00\x00\x0c\x67\x00\x00\x00\x03\x00\x00\x00\x03abc'
seed name '\x00\x00\x00\x25\x68\x00\x00\x00\x04\x00\x00\x00\x01\x00\x00\x00\x01a\x00\x00\x00\x01b\x00\x00\x00\x0d\x00\x00\x00\x00\x00\x00\x00\x05\x00\x00\x41\xed'
seed attrs '\x00\x00\x00\x11\x69\x00\x00\x00\x05\x00\x00\x00\x04\x00\x00\x81\xa4'
seed version '\x00\x00\x00\x09\x02\x00\x00\x00\x03\x00\x00\x00\x00'

ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1}" "$work/fuzz_sftp_reply" \
    -max_total_time="$seconds" -max_len=4096 -timeout=10 -print_final_stats=1 \
    -artifact_prefix="$work/artifacts/" "$work/corpus" "$work/seeds"
