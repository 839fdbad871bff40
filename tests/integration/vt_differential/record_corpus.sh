#!/usr/bin/env bash
# Records the differential test's corpus: what real programs write to an
# 80x24 terminal, captured with script(1) and kept as raw bytes. Programs
# that take over the screen are stopped mid-session (SIGKILL, so they leave
# their screen as it was). Needs vim, less, top, htop, tmux, man and git.
# Run by hand when the corpus should change:
#   tests/integration/vt_differential/record_corpus.sh [OUT_DIR]
set -euo pipefail
out="$(cd "${1:-$(dirname "$0")/corpus}" && pwd)"
repo="$(git -C "$(dirname "$0")" rev-parse --show-toplevel)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work"
export TERM=xterm-256color LANG=C.UTF-8 LC_ALL=C.UTF-8 HOME="$work"

# record NAME "KEYS WITH DELAYS" COMMAND...: keys are fed by a small sleeper.
record() {
    local name="$1" keys="$2"
    shift 2
    (eval "$keys") | script -q -O "$work/$name.log" -c "stty cols 80 rows 24; $*" \
        >/dev/null 2>&1 || true
    # Drop script's own first and last lines.
    sed -e '1d' -e '$d' "$work/$name.log" >"$out/$name.raw"
    echo "$name: $(wc -c <"$out/$name.raw") bytes"
}

seq 1 200 | sed 's/^/row of text number /' >numbers.txt
printf 'int main(void)\n{\n\treturn 0;\n}\n' >main.c

record vim "sleep 0.5; printf 'jjA appended\033'; sleep 0.3; printf 'ggOnew first line\033'; \
sleep 0.3; printf ':set number\r'; sleep 0.3; printf 'G'; sleep 1.5" \
    "timeout -s KILL 2.5 vim -u NONE -N -i NONE main.c"
record less "sleep 0.5; printf '/number 4\r'; sleep 0.3; printf 'n'; sleep 1.5" \
    "timeout -s KILL 2.2 less -R numbers.txt"
record top "sleep 2" "timeout -s KILL 1.5 top -d 0.5"
record htop "sleep 1.5" "timeout -s KILL 1.2 htop -d 5"
record tmux "sleep 1.5" "timeout -s KILL 1.2 tmux -f /dev/null -S '$work/tmux.sock' new-session \
'ls -la --color=always /; sleep 5'"
tmux -S "$work/tmux.sock" kill-server 2>/dev/null || true
# A manual page as man formats it (overstrike bold and underline), in less.
MANWIDTH=80 MAN_KEEP_FORMATTING=1 man ls >ls.man 2>/dev/null
record man "sleep 0.8; printf '/SIZE\r'; sleep 1" "timeout -s KILL 1.6 less ls.man"
record git_log "true" "git --no-pager -C '$repo' log --graph --color=always --decorate --oneline -n 40 --date-order a071b2d"
record colours "true" "for i in \$(seq 0 255); do printf '\033[48;5;%dm%4d\033[0m' \$i \$i; \
[ \$((i % 16)) = 15 ] && printf '\n'; done; for r in 0 128 255; do \
printf '\033[38;2;%d;100;50mrgb %d\033[0m \033[1;4;3mbold underline italic\033[0m\n' \$r \$r; done"

# vttest reads its keys only as the terminal's foreground program, so it runs
# in a tmux pane of 80x24 and gets its keys from tmux; script(1) inside the
# pane records what it writes. vttest_M_N is menu M after N screens (each
# file holds the whole session up to that screen). The 132-column screens of
# menu 1 are left out: we keep the window's width on DECCOLM, as xterm does
# unless column switching is allowed. Screens where tmux is not the
# reference go to corpus/xterm, checked line by line against xterm.
# Needs vttest.
vttest_screen() {
    local name="$1" menu="$2" returns="$3" dir="$4" sock="$work/vttest.sock" i
    rm -f "$work/vttest.log"
    tmux -S "$sock" -f /dev/null new-session -d -x 80 -y 24 \
        "TERM=xterm-256color script -f -q -O '$work/vttest.log' -c vttest; sleep 1"
    sleep 0.6
    tmux -S "$sock" send-keys "$menu" Enter
    sleep 0.5
    for ((i = 0; i < returns; i++)); do
        tmux -S "$sock" send-keys Enter
        sleep 0.4
    done
    pkill -KILL -x vttest || true
    sleep 0.5
    tmux -S "$sock" kill-server 2>/dev/null || true
    sed -e '1d' -e '$d' "$work/vttest.log" >"$dir/$name.raw"
    echo "$name: $(wc -c <"$dir/$name.raw") bytes"
}
mkdir -p "$out/xterm"
for n in 0 4 5; do vttest_screen "vttest_1_$n" 1 "$n" "$out"; done
for n in 0 1 2 3 4 5 6 7 8 9 11 12 13; do vttest_screen "vttest_2_$n" 2 "$n" "$out"; done
vttest_screen vttest_2_10 2 10 "$out/xterm"
for n in 1 2; do vttest_screen "vttest_3_$n" 3 "$n" "$out"; done
vttest_screen vttest_3_0 3 0 "$out/xterm"
for n in 0 1 2 3 4 5 6 7 8 9; do vttest_screen "vttest_8_$n" 8 "$n" "$out"; done
