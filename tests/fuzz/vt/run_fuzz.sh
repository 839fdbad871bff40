#!/usr/bin/env bash
# Builds the terminal model fuzz target with clang (libFuzzer +
# AddressSanitizer + UBSan) against QtCore, and runs it for a while from the
# inputs kept in seeds/ (each once crashed the model). CTest runs it briefly;
# by hand:
#   KESTRUN_FUZZ_SECONDS=600 tests/fuzz/vt/run_fuzz.sh SRC_DIR WORK_DIR QT_INCLUDE_DIRS QT_CORE_LIB
# KESTRUN_FUZZ_MOC names Qt's moc (CTest passes the build's own).
source "$(dirname "$0")/../fuzz_lib.sh"

moc="${KESTRUN_FUZZ_MOC:-$(qtpaths6 --query QT_HOST_LIBEXECS 2>/dev/null)/moc}"
[ -x "$moc" ] || {
    echo "fuzz: Qt's moc not found (set KESTRUN_FUZZ_MOC)" >&2
    exit 1
}
"$moc" -o "$work/moc_terminal_model.cpp" "$src/src/vt/terminal_model.h"

# The model and every piece it is made of (the selection, a QObject of its
# own the model does not use, stays out).
vt=()
for f in "$src"/src/vt/*.cpp; do
    [ "$(basename "$f")" = terminal_selection.cpp ] || vt+=("$f")
done
fuzz_build fuzz_terminal_model \
    "$src/tests/fuzz/vt/fuzz_terminal_model.cpp" "$work/moc_terminal_model.cpp" "${vt[@]}"

cp "$src/tests/fuzz/vt/seeds/"* "$work/seeds/"
# Long enough for a string past the model's 4096-byte bound.
fuzz_max_len=12000
fuzz_run fuzz_terminal_model 25
