#!/usr/bin/env bash
# Installs what is missing, builds Kestrun and starts it. Extra arguments go to Kestrun.
set -euo pipefail
source "$(dirname "$0")/lib.sh"

ensure_packages "$KESTRUN_ROOT"/scripts/packages/run*.txt
KESTRUN_TARGET=kestrun build_tree "$KESTRUN_ROOT/build/release" Release
exec "$KESTRUN_ROOT/build/release/src/app/kestrun" "$@"
