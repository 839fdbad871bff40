#!/bin/bash
# Runs inside the terminal under test and times one workload the same way in
# every terminal: from the moment the command starts (the terminal's own
# start-up is not counted) until the terminal answers a cursor position
# report asked for right after the output. A terminal answers only once it
# has parsed everything before the question, so the answer marks the point
# where the whole output went through the terminal, not merely into the
# pseudo-terminal's buffer.
#
#   bench_workload.sh RESULT_FILE SHELL-COMMAND
#
# RESULT_FILE gets "START END ROWS COLS" (seconds since the epoch, and the
# terminal's size as the program saw it), or "timeout ..." when no answer came.
set -u
result="$1"
command="$2"
size=$(stty size)
stty -echo -icanon min 1
start=$(date +%s.%N)
/bin/sh -c "$command"
printf '\033[6n'
if IFS= read -r -s -d R -t 60 _; then
    end=$(date +%s.%N)
    echo "$start $end $size" >"$result.tmp"
else
    echo "timeout $start $size" >"$result.tmp"
fi
mv "$result.tmp" "$result"
