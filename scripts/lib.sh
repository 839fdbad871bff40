# Shared helpers for run.sh and test.sh; sourced, never executed.
# shellcheck shell=bash

KESTRUN_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

die() {
    echo "kestrun: $*" >&2
    exit 1
}

# Runs a command as root: directly when we are root, through sudo otherwise.
as_root() {
    if [ "$(id -u)" -eq 0 ]; then
        "$@"
    elif command -v sudo >/dev/null 2>&1; then
        sudo "$@"
    else
        die "need root to run '$*' (not root and sudo is not installed)"
    fi
}

# Prints the package names listed in the given files (one a line, '#' comments).
read_package_lists() {
    local f
    for f in "$@"; do
        [ -f "$f" ] || continue
        sed -e 's/#.*//' -e 's/[[:space:]]//g' "$f" | grep -v '^$' || true
    done | sort -u
}

# Installs whichever of the listed Debian packages are missing. Idempotent:
# with everything present it touches nothing and needs no root.
ensure_packages() {
    local missing=() pkg
    for pkg in $(read_package_lists "$@"); do
        if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
            missing+=("$pkg")
        fi
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    command -v apt-get >/dev/null 2>&1 || die "apt-get not found: install ${missing[*]} by hand"
    echo "kestrun: installing ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    as_root apt-get update -q || die "apt-get update failed; check the package sources"
    as_root apt-get install -y -q --no-install-recommends "${missing[@]}" ||
        die "could not install: ${missing[*]}"
    for pkg in "${missing[@]}"; do
        dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" ||
            die "package '$pkg' is still missing after apt-get install"
    done
}

# Configures and builds into $1 with the given build type; KESTRUN_TARGET
# limits the build to the targets it names, separated by blanks (the program
# alone for run.sh, the sanitizer set for test.sh).
build_tree() {
    local dir="$1" type="$2"
    shift 2
    cmake -S "$KESTRUN_ROOT" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE="$type" "$@" >/dev/null ||
        die "cmake configure failed"
    local target=() names=()
    if [ -n "${KESTRUN_TARGET:-}" ]; then
        read -ra names <<<"$KESTRUN_TARGET"
        target=(--target "${names[@]}")
    fi
    cmake --build "$dir" -j"${KESTRUN_JOBS:-$(nproc)}" "${target[@]}" || die "build failed"
}
