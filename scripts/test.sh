#!/usr/bin/env bash
# Installs what is missing (test tools included), builds, starts the test
# fixtures, runs every test with CTest, then runs the tests of the layers that
# juggle lifetimes (SSH, sessions, tabs, terminal model, store) a second time
# built with AddressSanitizer and UndefinedBehaviorSanitizer, and stops the
# fixtures again. Any test failing in either run fails the script; a leak,
# use-after-free or undefined behaviour fails its test.
# KESTRUN_SANITIZE_RUN=0 skips the second run (local iterations only);
# KESTRUN_JOBS limits build and test parallelism (default: every core).
set -euo pipefail
source "$(dirname "$0")/lib.sh"

# Test names equal their CMake targets, so only these are built with the
# sanitizers: the whole tree twice would double CI time for little gain.
SANITIZED_TESTS=(
    test_ssh_connect test_ssh_channels test_port_forward tst_socks_handshake test_sftp_client test_sftp_packet tst_key_parse
    tst_my_term tst_session_forwards tst_kbd_answers tst_directory_tracker tst_server_monitor tst_monitor_parser
    tst_monitor_stream_splitter
    tst_terminal_tabs tst_pane_flows tst_term_info tst_monitor_display tst_file_transfers tst_tar_extract
    tst_file_explorer
    tst_transfer_engine tst_folder_transfers tst_remote_file_editor tst_local_edit
    tst_zmodem_mux tst_iterm_ai
    tst_terminal_model tst_vt_parser tst_terminal_golden tst_reflow tst_local_pty tst_secret_memory
    test_key_value_store test_host_storage test_sync_cipher
    tst_at_rest_keyring tst_local_backup
)

ensure_packages "$KESTRUN_ROOT"/scripts/packages/run*.txt "$KESTRUN_ROOT"/scripts/packages/test*.txt
BUILD="$KESTRUN_ROOT/build/test"
build_tree "$BUILD" RelWithDebInfo -DKESTRUN_WERROR=ON
SANITIZE_RUN="${KESTRUN_SANITIZE_RUN:-1}"
ASAN_BUILD="$KESTRUN_ROOT/build/asan"
if [ "$SANITIZE_RUN" != 0 ]; then
    KESTRUN_TARGET="${SANITIZED_TESTS[*]}" build_tree "$ASAN_BUILD" RelWithDebInfo \
        -DKESTRUN_SANITIZE=ON
fi

# Every fixture script takes start|stop and a state folder; start writes
# NAME.env there with the variables the tests read.
export KESTRUN_FIXTURE_DIR="$BUILD/fixtures"
rm -rf "$KESTRUN_FIXTURE_DIR" "$BUILD/testdata"
mkdir -p "$KESTRUN_FIXTURE_DIR"
fixtures=()
stop_fixtures() {
    local f
    for f in "${fixtures[@]}"; do
        "$f" stop "$KESTRUN_FIXTURE_DIR" || echo "kestrun: stopping $(basename "$f") failed" >&2
    done
}
trap stop_fixtures EXIT
for f in "$KESTRUN_ROOT"/scripts/fixtures/*.sh; do
    [ -e "$f" ] || continue
    fixtures+=("$f")
    "$f" start "$KESTRUN_FIXTURE_DIR" || die "fixture $(basename "$f") did not start"
done
for envfile in "$KESTRUN_FIXTURE_DIR"/*.env; do
    [ -e "$envfile" ] || continue
    set -a
    # shellcheck disable=SC1090
    source "$envfile"
    set +a
done

# The tests' local shells start from a home of their own: the account's
# start-up files are not the tests' to run (one that waits on a lock, as a
# version manager's rehash in ~/.bashrc can, timed every shell test out).
TEST_HOME="$BUILD/testhome"
rm -rf "$TEST_HOME"
mkdir -p "$TEST_HOME"
chmod 700 "$TEST_HOME"
export HOME="$TEST_HOME"

status=0
cd "$BUILD"
ctest --output-on-failure --timeout 900 -j"${KESTRUN_JOBS:-$(nproc)}" "$@" || status=1

if [ "$SANITIZE_RUN" != 0 ]; then
    echo "kestrun: the same fixtures, tests built with AddressSanitizer and UBSan"
    rm -rf "$ASAN_BUILD/testdata"
    # Leaks are checked at exit; only third-party frames are suppressed.
    export ASAN_OPTIONS="detect_leaks=1:halt_on_error=1"
    export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
    export LSAN_OPTIONS="suppressions=$KESTRUN_ROOT/tests/sanitizers/lsan.supp:print_suppressions=0"
    cd "$ASAN_BUILD"
    pattern="^($(IFS='|'; echo "${SANITIZED_TESTS[*]}"))\$"
    # A renamed test must not silently drop out of the sanitizer run.
    found=$(ctest -N -R "$pattern" | sed -n 's/^Total Tests: //p')
    [ "$found" = "${#SANITIZED_TESTS[@]}" ] ||
        die "SANITIZED_TESTS lists ${#SANITIZED_TESTS[@]} tests, the sanitizer build has $found"
    ctest --output-on-failure --timeout 900 -j"${KESTRUN_JOBS:-$(nproc)}" -R "$pattern" || status=1
fi
exit "$status"
