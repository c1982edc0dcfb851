#!/usr/bin/env bash
# Writes boot/start_code.ld: the functions a script that does nothing runs,
# gathered by the link into one stretch at the start of zan's code, so that
# start-up faults in and touches fewer code pages than when they lie spread
# over the whole of it. The functions are found by running zan under
# callgrind; they keep the order they have in that zan. Names the code no
# longer has are passed over by the link, so a list gone stale costs pages,
# not correctness: run this again after large changes, with a release zan.
#
#   bench/startup/start_code.sh [path/to/zan]
set -euo pipefail
export LC_ALL=C  # join and sort agree on the order
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../common.sh"
find_zan "${1:-}"
empty_scripts
out="$dir/callgrind.out"
valgrind -q --tool=callgrind --demangle=no --compress-strings=no --compress-pos=no \
    --callgrind-out-file="$out" "$zan" "$dir/empty.zan"
# Run functions of zan itself with their addresses, in address order; a
# function's cold part goes with the other cold code.
grep -h '^fn=' "$out" | sed "s/^fn=//; s/'[0-9]*$//" | sort -u > "$dir/run"
nm --defined-only "$zan" | awk '$2 ~ /^[tTwW]$/ { print $1, $3 }' | sort -k2,2 > "$dir/symbols"
# Every name at their addresses: a function's section is named for one of
# them, which callgrind need not report (a destructor's D1 name stands for the
# D2 its section is named for).
join -1 2 -2 1 -o 1.1,1.2 "$dir/symbols" "$dir/run" | grep -v '\.cold$' | awk '{ print $1 }' | sort -u > "$dir/addresses"
awk 'FNR == NR { run[$1] = 1; next } ($1 in run) { print $1, $2 }' "$dir/addresses" "$dir/symbols" |
    grep -v '\.cold$' | sort | awk '{ print $2 }' > "$dir/ordered"
{
    echo "/* The functions a script that does nothing runs, gathered before the rest of"
    echo "   the code (written by bench/startup/start_code.sh; see there). */"
    echo "SECTIONS"
    echo "{"
    echo "  .text.start_up :"
    echo "  {"
    sed 's/.*/    *(.text.&)/' "$dir/ordered"
    echo "  }"
    echo "}"
    echo "INSERT BEFORE .text;"
} > "$root/boot/start_code.ld"
echo "$(wc -l < "$dir/ordered") functions in $root/boot/start_code.ld"
