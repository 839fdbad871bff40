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
