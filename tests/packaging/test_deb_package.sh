#!/usr/bin/env bash
# Builds the Debian package from this build folder, unpacks it into a
# throw-away root and checks it as an installation: the files, the declared
# dependencies, a launcher that validates and answers ssh:// links, and the
# installed program starting (and handing a second start's link over).
set -euo pipefail
build="$1"
work="$(mktemp -d)"
first=""
cleanup() {
    [ -n "$first" ] && kill "$first" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

(cd "$build" && cpack -G DEB -B "$work/out" >"$work/cpack.log" 2>&1) || { cat "$work/cpack.log"; fail "cpack"; }
deb="$(ls "$work"/out/kestrun_*_amd64.deb 2>/dev/null | head -n1)"
[ -n "$deb" ] || fail "no kestrun_*.deb made"
echo "package: $(basename "$deb")"

[ "$(dpkg-deb -f "$deb" Package)" = kestrun ] || fail "package name"
depends="$(dpkg-deb -f "$deb" Depends)"
for lib in libqt6widgets6 libssh-4 libarchive13 libsqlite3-0 qt6-qpa-plugins; do
    grep -q "$lib" <<<"$depends" || fail "Depends lacks $lib: $depends"
done
# The terminal engine is our own: libvterm is a test reference only.
! grep -q libvterm <<<"$depends" || fail "Depends names libvterm: $depends"

root="$work/root"
dpkg -x "$deb" "$root"
share="$root/usr/share"
for f in usr/bin/kestrun \
    usr/share/applications/app.kestrun.Kestrun.desktop \
    usr/share/metainfo/app.kestrun.Kestrun.metainfo.xml \
    usr/share/icons/hicolor/scalable/apps/kestrun.svg \
    usr/share/icons/hicolor/48x48/apps/kestrun.png \
    usr/share/icons/hicolor/256x256/apps/kestrun.png; do
    [ -e "$root/$f" ] || fail "missing $f"
done
[ -x "$root/usr/bin/kestrun" ] || fail "program not executable"

# Hints are advice; any other line is an error or a warning.
checked="$(desktop-file-validate "$share/applications/app.kestrun.Kestrun.desktop" 2>&1 || echo "exit $?")"
if grep -v ': hint:' <<<"$checked" | grep -q .; then
    fail "launcher does not validate: $checked"
fi
appstreamcli validate --no-net "$share/metainfo/app.kestrun.Kestrun.metainfo.xml" >/dev/null ||
    fail "AppStream metadata does not validate"

# The launcher is what xdg-open picks for ssh:// once installed.
update-desktop-database "$share/applications"
handler="$(env -i PATH="$PATH" HOME="$work/home" XDG_DATA_HOME="$work/home/.local/share" \
    XDG_CONFIG_HOME="$work/home/.config" XDG_DATA_DIRS="$share" \
    xdg-mime query default x-scheme-handler/ssh)"
[ "$handler" = app.kestrun.Kestrun.desktop ] || fail "ssh:// handler is '$handler'"

# The installed program starts, stays up and makes its data folder; a second
# start with a link hands it over and ends at once.
# Like every test start: loopback only, which also marks the data folder as
# the harness's throw-away one (its at-rest key stays in a file there).
export KESTRUN_LOOPBACK_ONLY=1
export KESTRUN_DATA_DIR="$work/data" KESTRUN_API_URL=http://127.0.0.1:9 KESTRUN_REPORT_DSN=
export QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR="$work/run"
mkdir -m 700 "$work/run"
"$root/usr/bin/kestrun" >"$work/first.log" 2>&1 &
first=$!
for _ in $(seq 100); do
    [ -S "$(ls "$work"/run/kestrun-*.sock 2>/dev/null | head -n1)" ] && break
    kill -0 "$first" 2>/dev/null || { cat "$work/first.log"; fail "installed program ended"; }
    sleep 0.1
done
[ -e "$KESTRUN_DATA_DIR/kestrun.db" ] || fail "no data folder made"
timeout 20 "$root/usr/bin/kestrun" ssh://nobody@127.0.0.1:9 >"$work/second.log" 2>&1 ||
    { cat "$work/second.log"; fail "second start did not hand over"; }
for _ in $(seq 100); do
    grep -q 'connect to "127.0.0.1" 9' "$work/first.log" && break
    sleep 0.1
done
grep -q 'connect to "127.0.0.1" 9' "$work/first.log" || { cat "$work/first.log"; fail "link not opened"; }
kill -0 "$first" || fail "installed program ended"
echo "PASS: package installs, validates, handles ssh:// and starts"
