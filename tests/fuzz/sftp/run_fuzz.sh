#!/usr/bin/env bash
# Builds the SFTP reply fuzz target with clang (libFuzzer + AddressSanitizer)
# and runs it for a while. CTest runs it briefly; by hand:
#   KESTRUN_FUZZ_SECONDS=600 tests/fuzz/sftp/run_fuzz.sh SRC_DIR WORK_DIR QT_INCLUDE_DIRS QT_CORE_LIB
source "$(dirname "$0")/../fuzz_lib.sh"

fuzz_build fuzz_sftp_reply \
    "$src/tests/fuzz/sftp/fuzz_sftp_reply.cpp" \
    "$src/src/ssh/sftp_packet.cpp" \
    "$src/src/ssh/sftp_packet_reader.cpp" \
    "$src/src/ssh/sftp_attributes.cpp" \
    "$src/src/ssh/ssh_error.cpp"

# Seeds: one of each reply type, framed as on the wire.
seed status '\x00\x00\x00\x17\x65\x00\x00\x00\x01\x00\x00\x00\x02\x00\x00\x00\x07No file\x00\x00\x00\x00'
seed handle '\x00\x00\x00\x0b\x66\x00\x00\x00\x02\x00\x00\x00\x02h1'
seed data '\x00\x00\x00\x0c\x67\x00\x00\x00\x03\x00\x00\x00\x03abc'
seed name '\x00\x00\x00\x25\x68\x00\x00\x00\x04\x00\x00\x00\x01\x00\x00\x00\x01a\x00\x00\x00\x01b\x00\x00\x00\x0d\x00\x00\x00\x00\x00\x00\x00\x05\x00\x00\x41\xed'
seed attrs '\x00\x00\x00\x11\x69\x00\x00\x00\x05\x00\x00\x00\x04\x00\x00\x81\xa4'
seed version '\x00\x00\x00\x09\x02\x00\x00\x00\x03\x00\x00\x00\x00'

fuzz_run fuzz_sftp_reply 25
