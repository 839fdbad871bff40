#!/usr/bin/env bash
# Runs a Qt Test program with every test function except the ones named after
# it. Used by the sanitizer build for functions that are not (yet) meaningful
# under AddressSanitizer; see KESTRUN_SANITIZE_SKIP in cmake/KestrunHelpers.cmake.
set -euo pipefail
program="$1"
shift
functions=()
while IFS= read -r line; do
    name="${line%()}"
    [ -n "$name" ] || continue
    skip=0
    for excluded in "$@"; do
        [ "$name" = "$excluded" ] && skip=1
    done
    if [ "$skip" = 1 ]; then
        echo "run_except: $name is not run under the sanitizers" >&2
    else
        functions+=("$name")
    fi
done < <("$program" -functions)
[ ${#functions[@]} -gt 0 ] || exit 0
exec "$program" "${functions[@]}"
