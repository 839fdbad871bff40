#!/usr/bin/env bash
# Builds the ZMODEM frame parser fuzz target with clang (libFuzzer +
# AddressSanitizer + UBSan) and runs it for a while. CTest runs it briefly;
# by hand:
#   KESTRUN_FUZZ_SECONDS=600 tests/fuzz/zmodem/run_fuzz.sh SRC_DIR WORK_DIR QT_INCLUDE_DIRS QT_CORE_LIB
source "$(dirname "$0")/../fuzz_lib.sh"

z="$src/src/zmodem"
fuzz_build fuzz_zmodem_frames \
    "$src/tests/fuzz/zmodem/fuzz_zmodem_frames.cpp" \
    "$z/zmodem_crc.cpp" "$z/zmodem_frame.cpp" "$z/zmodem_decoder.cpp" "$z/zmodem_file_info.cpp" \
    "$z/zmodem_session.cpp" "$z/zmodem_receiver.cpp" "$z/zmodem_sender.cpp"

# Seeds: the first byte picks the side (0 decoder, 1 sub-packets, 2 and 3
# receiver, 4 sender), the second the read size.
rqinit='**\x18B00000000000000\r\x8a\x11'
seed hex-header "\x00\x07$rqinit"
seed rinit "\x04\x05**\x18B0100000023be50\r\x8a\x11**\x18B0900000000a87c\r\x8a\x11"
# ZRQINIT, then ZFILE (bin32, "f" of 3 bytes) and ZDATA with "abc" and ZCRCE.
seed receiver "\x02\x03$rqinit*\x18C\x04\x00\x00\x00\x01\x8f\x8b\xa9\x0ff\x00003 0 0 0 1 3\x00\x18k\x00\x00\x00\x00*\x18C\x0a\x00\x00\x00\x00\x00\x00\x00\x00abc\x18h\x00\x00\x00\x00"
seed subpacket "\x81\x01abc\x18i\x00\x00\x00\x00def\x18l\x18m\x18k\x00\x00\x00\x00"
seed cancel "\x03\x01$rqinit\x18\x18\x18\x18\x18\x08\x08\x08\x08\x08"

fuzz_run fuzz_zmodem_frames 15
