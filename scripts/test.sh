#!/usr/bin/env bash
# Installs what is missing (test tools included), builds, starts the test
# fixtures, runs every test with CTest and stops the fixtures again.
set -euo pipefail
source "$(dirname "$0")/lib.sh"

ensure_packages "$KESTRUN_ROOT"/scripts/packages/run*.txt "$KESTRUN_ROOT"/scripts/packages/test*.txt
BUILD="$KESTRUN_ROOT/build/test"
build_tree "$BUILD" RelWithDebInfo -DKESTRUN_WERROR=ON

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

cd "$BUILD"
ctest --output-on-failure --timeout 900 -j"$(nproc)" "$@"
